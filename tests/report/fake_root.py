"""A checkout in which tools/run_benchmark and tools/run_tests run without
building anything: the real scripts and run record, with stand-ins for cmake,
ninja, filter_bench, clock_probe, filter_scale and the report.

The stand-in filter_bench appends the lines of its sweep (21, 51 or 7) to its
variant's query-speed and false-positive files and prints a console text.
Placed under gate (a FIFO), it first writes its pid to gate.pid, then waits
until the test writes a line into the FIFO: the test holds a job inside its
first run as long as it needs, with nothing timed. With cut_console it
leaves out the closing text, as a full disk does; with burn_SWEEP it spends
CPU time, with sleep_SWEEP it sleeps; change_keys (holding rename, inplace or
touch) changes the key file once after its run.

The stand-in filter_scale writes scale_sizes.csv, scale_many.csv and
scale_fp.csv, each holding "run N" (N counts its runs); with scale_dies it
writes scale_sizes.csv and kills itself with SIGKILL. The stand-in cmake
logs its working directory and arguments to cmake.log (one line a call);
with configure_fails the configure step fails, and under cmake_gate a
workflow waits as filter_bench does under gate; under build_gate the build
step ignores TERM, as cmake --build does, and waits for its child (the
stand-in of ninja's work), which waits at the gate. The stand-in ninja answers
-n with two build steps when ninja_pending exists, else with no work."""

import errno
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

FILTER_BENCH = r"""#!/bin/bash
v=$1 s=$2
case $v in bf) f=BF ;; onemem) f=onemem ;; twinbit) f=twinBit ;; *) f=$v ;; esac
case $s in m) n=21 ;; n) n=51 ;; *) n=7 ;; esac
gate="$FAKE_DIR/gate"
if [ -p "$gate" ]; then
  echo $$ >"$gate.pid.tmp" && mv "$gate.pid.tmp" "$gate.pid"
  read -r _ <"$gate"
  rm -f "$gate"
fi
printf '\nstart to build BFs, please wait...\n'
for ((i = 0; i < n; i++)); do
  printf '23003\t2000\t%d\t0.001000\t20000000.000\n' $((4 + 2 * (i % 7))) >>"query_speed_$f.stat"
  printf '23003\t2000\t%d\t0.007446\n' $((4 + 2 * (i % 7))) >>"fp_$f.stat"
done
if [ -e "$FAKE_DIR/burn_$s" ]; then for ((i = 0; i < 300000; i++)); do :; done; fi
[ ! -e "$FAKE_DIR/sleep_$s" ] || sleep 0.5
change="$FAKE_DIR/change_keys"
if [ -e "$change" ]; then
  keys="$FAKE_KEYS"
  case $(cat "$change") in
    rename) head -c 10 "$keys" >"$keys.new" && mv "$keys.new" "$keys" ;;
    inplace) printf 9 | dd of="$keys" bs=1 seek=0 conv=notrunc status=none ;;
    touch) stamp=$(stat -c %y "$keys") && printf 9 | dd of="$keys" bs=1 conv=notrunc status=none &&
             touch -d "$stamp" "$keys" ;;
  esac
  rm -f "$change"
fi
[ -e "$FAKE_DIR/cut_console" ] ||
  printf 'Congrats! Mission -%s  changing %s Complete! Press any key to continue...' "$v" "$s"
"""

FILTER_SCALE = r"""#!/bin/bash
count="$FAKE_DIR/scale_runs"
n=$(( $(cat "$count" 2>/dev/null || echo 0) + 1 ))
echo $n >"$count"
echo "run $n" >scale_sizes.csv
[ ! -e "$FAKE_DIR/scale_dies" ] || kill -KILL $$
echo "run $n" >scale_many.csv
echo "run $n" >scale_fp.csv
"""

CMAKE = r"""#!/bin/bash
echo "$PWD|$*" >>"$FAKE_DIR/cmake.log"
if [ "$1 $2" = "--preset main" ] && [ -e "$FAKE_DIR/configure_fails" ]; then
  echo "CMake Error: the stand-in's configure fails" >&2
  exit 1
fi
gate="$FAKE_DIR/cmake_gate"
if [ "$1" = --workflow ] && [ -p "$gate" ]; then
  echo $$ >"$gate.pid.tmp" && mv "$gate.pid.tmp" "$gate.pid"
  read -r _ <"$gate"
  rm -f "$gate"
fi
gate="$FAKE_DIR/build_gate"
if [ "$1" = --build ] && [ -p "$gate" ]; then
  trap : TERM   # a handler, not ignored: the child keeps TERM's default
  bash -c 'echo $$ >"$1.pid.tmp" && mv "$1.pid.tmp" "$1.pid"; read -r _ <"$1"' _ "$gate" &
  work=$!
  while kill -0 "$work" 2>/dev/null; do wait "$work" || :; done
fi
exit 0
"""

NINJA = r"""#!/bin/bash
if [ -e "$FAKE_DIR/ninja_pending" ]; then
  printf '[1/2] Building CXX object x.o\n[2/2] Linking CXX executable x\n'
else
  echo "ninja: no work to do."
fi
"""


def _script(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, 0o755)


class FakeRoot:
    """with FakeRoot() as root: root.results is the default results folder."""

    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self._tmp.name, "repo")
        self.fake = os.path.join(self._tmp.name, "fake")   # the stand-ins' switches
        os.makedirs(self.fake)
        tools = os.path.join(self.path, "tools")
        os.makedirs(tools)
        for name in ("run_benchmark", "run_tests", "job_record.py", "clock_lines.sh",
                     "folder_lock.sh", "build_plan.sh", "peer_packages", "skip_reasons"):
            shutil.copy2(os.path.join(REPO, "tools", name), tools)
        os.makedirs(os.path.join(self.path, "scale"))
        shutil.copy2(os.path.join(REPO, "scale", "peers.tsv"), os.path.join(self.path, "scale"))
        shutil.copy2(os.path.join(REPO, "CMakePresets.json"), self.path)
        # A copy, not a link: a job run as another user (a read-only checkout)
        # reads it, and the checkout may lie below a folder closed to others.
        shutil.copytree(os.path.join(REPO, "report"), os.path.join(self.path, "report"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        _script(os.path.join(tools, "ensure_packages"), "#!/bin/sh\nexit 0\n")
        _script(os.path.join(tools, "report"), "#!/bin/sh\necho report >\"$FAKE_DIR/report_ran\"\n")
        build = os.path.join(self.path, "build", "main")
        _script(os.path.join(build, "driver", "filter_bench"), FILTER_BENCH)
        _script(os.path.join(build, "tools", "clock_probe"), "#!/bin/sh\necho 3.000\n")
        _script(os.path.join(build, "scale", "filter_scale"), FILTER_SCALE)
        self.bin = os.path.join(self._tmp.name, "bin")
        _script(os.path.join(self.bin, "cmake"), CMAKE)
        _script(os.path.join(self.bin, "ninja"), NINJA)
        with open(os.path.join(self.path, "all.bytes"), "w", encoding="utf-8") as f:
            f.write("0 1 2 3 4 5 6 7 8 9 10 11 12\n")
        # A checkout of its own, so that the job can record a commit.
        git = ["git", "-C", self.path, "-c", "user.name=test", "-c", "user.email=test@localhost"]
        for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "stand-ins"]):
            subprocess.run(git + args, check=True, capture_output=True)
        self.results = os.path.join(self.path, "results")
        self.env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""),
                        FAKE_DIR=self.fake, FAKE_KEYS=os.path.join(self.path, "all.bytes"))
        self.env.pop("CXX", None)
        return self

    def __exit__(self, *exc):
        self._tmp.cleanup()

    def start(self, *args, program="run_benchmark", via=None, stdout=subprocess.PIPE, **popen):
        """The job as a child process (its own process group); via: the
        checkout's path to start it by (a symbolic link to it, say)."""
        command = [os.path.join(via or self.path, "tools", program)]
        if program == "run_benchmark":
            command.append("--rounds=1")
        return subprocess.Popen(command + list(args), cwd=self.path, env=self.env, stdout=stdout,
                                stderr=subprocess.PIPE, text=True, start_new_session=True, **popen)

    def run(self, *args, timeout=120, **options):
        job = self.start(*args, **options)
        try:
            out, err = job.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(job.pid, signal.SIGKILL)
            out, err = job.communicate()
            return None, out, err
        return job.returncode, out, err

    def switch(self, name, text=""):
        """Turns on one of the stand-ins' switches (see above)."""
        with open(os.path.join(self.fake, name), "w", encoding="utf-8") as f:
            f.write(text)

    def cmake_calls(self):
        """(working directory, arguments) of every call of the stand-in cmake."""
        try:
            with open(os.path.join(self.fake, "cmake.log"), encoding="utf-8") as f:
                return [tuple(line.rstrip("\n").split("|", 1)) for line in f]
        except FileNotFoundError:
            return []

    def close_gate(self, name="gate"):
        os.mkfifo(os.path.join(self.fake, name))

    def held_run(self, timeout=60, name="gate"):
        """The pid of the stand-in waiting at the gate."""
        path = os.path.join(self.fake, name + ".pid")
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise AssertionError("no run reached the gate")
            time.sleep(0.01)
        with open(path, encoding="utf-8") as f:
            return int(f.read())

    def open_gate(self, name="gate"):
        """Lets the run at the gate go on; nothing when no run waits there
        (a job that failed before its first run must not hang the test)."""
        try:
            fd = os.open(os.path.join(self.fake, name), os.O_WRONLY | os.O_NONBLOCK)
        except (FileNotFoundError, OSError) as e:
            if isinstance(e, FileNotFoundError) or e.errno == errno.ENXIO:
                return
            raise
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write("go\n")

    def cut_console(self):
        self.switch("cut_console")


def alive(pid):
    """Whether pid is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def is_fifo(path):
    return stat.S_ISFIFO(os.lstat(path).st_mode)
