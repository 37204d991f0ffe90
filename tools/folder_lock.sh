# Sourced by tools/run_benchmark and tools/run_tests: flock on a lock file
# whose holder may remove it as it ends.
#
# A holder that removes its lock file (so that none stays behind) leaves any
# job that opened the file before the removal holding a lock on a file no
# longer under the name, while a third job makes a new one and locks that:
# two holders. So a lock counts only when the name still leads to the file
# locked; otherwise the name is opened again.

# take_flock FD FLOCK_OPTION...: flock in the background, so that a trap
# runs at once while it waits; lock_waiter is its pid meanwhile. The lock is
# the open file's, so it stays when flock has ended.
take_flock() {
  local fd="$1" status=0
  shift
  flock "$@" "$fd" &
  lock_waiter=$!
  wait "$lock_waiter" || status=$?
  lock_waiter=""
  return "$status"
}

# hold_lock PATH FLOCK_OPTION...: opens PATH (made when absent) and takes
# flock FLOCK_OPTION... on it; sets lock_fd to the open descriptor. When flock
# fails (-n and another holds it), returns 1 with lock_fd still open, so that
# the caller can read the holder's line from it.
hold_lock() {
  local path="$1" fd
  shift
  while :; do
    exec {fd}<>"$path" || return 2
    lock_fd=$fd
    take_flock "$fd" "$@" || return 1
    [ "$(stat -L -c %d:%i -- "$path" 2>/dev/null)" != "$(stat -L -c %d:%i "/dev/fd/$fd")" ] || return 0
    exec {fd}>&-
  done
}

# hold_lock_read PATH FLOCK_OPTION...: the same on a file that is only read
# (a lock file in a read-only checkout); returns 2 when PATH cannot be opened.
hold_lock_read() {
  local path="$1" fd
  shift
  exec {fd}<"$path" 2>/dev/null || return 2
  lock_fd=$fd
  take_flock "$fd" "$@" || return 1
}

# lock_holder FD: the first line the holder wrote into the lock file.
lock_holder() {
  head -c 300 "/dev/fd/$1" 2>/dev/null | head -n 1
}

# say_holder FD TEXT: writes TEXT as the lock file's only line.
say_holder() {
  printf '%s\n' "$2" >"/dev/fd/$1"
}
