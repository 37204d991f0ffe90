"""A checkout in which tools/run_benchmark runs without building anything:
the real script and run record, with stand-ins for cmake, filter_bench,
clock_probe, filter_scale and the report.

The stand-in filter_bench appends the lines of its sweep (21, 51 or 7) to its
variant's query-speed and false-positive files and prints a console text.
Placed under gate (a FIFO), it first writes its pid to gate.pid, then waits
until the test writes a line into the FIFO: the test holds a job inside its
first run as long as it needs, with nothing timed. With cut_console it
leaves out the closing text, as a full disk does."""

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
[ -e "$FAKE_DIR/cut_console" ] ||
  printf 'Congrats! Mission -%s  changing %s Complete! Press any key to continue...' "$v" "$s"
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
        for name in ("run_benchmark", "job_record.py", "clock_lines.sh", "peer_packages"):
            shutil.copy2(os.path.join(REPO, "tools", name), tools)
        os.makedirs(os.path.join(self.path, "scale"))
        shutil.copy2(os.path.join(REPO, "scale", "peers.tsv"), os.path.join(self.path, "scale"))
        os.symlink(os.path.join(REPO, "report"), os.path.join(self.path, "report"))
        _script(os.path.join(tools, "ensure_packages"), "#!/bin/sh\nexit 0\n")
        _script(os.path.join(tools, "report"), "#!/bin/sh\necho report >\"$FAKE_DIR/report_ran\"\n")
        build = os.path.join(self.path, "build", "main")
        _script(os.path.join(build, "driver", "filter_bench"), FILTER_BENCH)
        _script(os.path.join(build, "tools", "clock_probe"), "#!/bin/sh\necho 3.000\n")
        _script(os.path.join(build, "scale", "filter_scale"), "#!/bin/sh\nexit 0\n")
        bin_dir = os.path.join(self._tmp.name, "bin")
        for tool in ("cmake", "ninja"):
            _script(os.path.join(bin_dir, tool), "#!/bin/sh\nexit 0\n")
        with open(os.path.join(self.path, "all.bytes"), "w", encoding="utf-8") as f:
            f.write("0 1 2 3 4 5 6 7 8 9 10 11 12\n")
        # A checkout of its own, so that the job can record a commit.
        git = ["git", "-C", self.path, "-c", "user.name=test", "-c", "user.email=test@localhost"]
        for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "stand-ins"]):
            subprocess.run(git + args, check=True, capture_output=True)
        self.results = os.path.join(self.path, "results")
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                        FAKE_DIR=self.fake)
        return self

    def __exit__(self, *exc):
        self._tmp.cleanup()

    def start(self, *args):
        """The job as a child process (its own process group)."""
        return subprocess.Popen([os.path.join(self.path, "tools", "run_benchmark"), "--rounds=1",
                                 *args], cwd=self.path, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)

    def run(self, *args, timeout=120):
        job = self.start(*args)
        try:
            out, err = job.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(job.pid, signal.SIGKILL)
            out, err = job.communicate()
            return None, out, err
        return job.returncode, out, err

    def close_gate(self):
        os.mkfifo(os.path.join(self.fake, "gate"))

    def held_run(self, timeout=60):
        """The pid of the stand-in filter_bench waiting at the gate."""
        path = os.path.join(self.fake, "gate.pid")
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise AssertionError("no run reached the gate")
            time.sleep(0.01)
        with open(path, encoding="utf-8") as f:
            return int(f.read())

    def open_gate(self):
        with open(os.path.join(self.fake, "gate"), "w", encoding="utf-8") as f:
            f.write("go\n")

    def cut_console(self):
        open(os.path.join(self.fake, "cut_console"), "w").close()


def alive(pid):
    """Whether pid is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def is_fifo(path):
    return stat.S_ISFIFO(os.lstat(path).st_mode)
