# Sourced by tools/run_benchmark: whether a Ninja build folder of CMake's is
# up to date, asked without writing anything in it (a read-only checkout).
#
# `ninja -n` cannot say: CMake's CONFIGURE_DEPENDS globs make build.ninja
# depend on a check that always runs, so a dry run plans "Re-running CMake"
# and stops there, up to date or not. A copy of build.ninja read under
# another name is no output of any step, so ninja plans the build itself. A
# file added where a glob looks is not seen this way; a changed one is.

# build_steps_pending BUILD_DIR: prints the number of build steps ninja would
# run in BUILD_DIR; returns 1, printing ninja's last line, when ninja cannot
# plan them.
build_steps_pending() {
  local build="$1" plan out status=0
  plan="$(mktemp)" || return 1
  if ! cp -- "$build/build.ninja" "$plan" 2>/dev/null; then
    rm -f -- "$plan"
    echo "$build/build.ninja cannot be read"
    return 1
  fi
  out="$(ninja -C "$build" -f "$plan" -n 2>&1)" || status=$?
  rm -f -- "$plan"
  if [ "$status" -ne 0 ]; then
    # ninja's error line, the temporary name replaced by the one it copies
    local line
    line="$(grep -m 1 '^ninja: error' <<<"$out" || printf '%s' "${out##*$'\n'}")"
    printf '%s\n' "${line//"$plan"/$build/build.ninja}"
    return 1
  fi
  grep -c '^\[[0-9]*/[0-9]*\]' <<<"$out" || true
}
