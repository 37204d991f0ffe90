"""The record of the main jobs that wrote a results folder: run_info.json.

tools/run_benchmark adds one job to it before its first run (`start`, which
prints the job's id) and stamps that job when its last run is done
(`finish`) or when a signal ends it (`interrupt`); the report shows the
record at the top. Statistics files accumulate, so the record keeps every
job that wrote into the folder, oldest first.

Also run as a program by tools/run_benchmark:
  run_record.py start RESULTS_DIR BUILD_DIR KEY_FILE ROUNDS PINNING PRIORITY [VARIANT...]
  run_record.py finish RESULTS_DIR JOB_ID
  run_record.py interrupt RESULTS_DIR JOB_ID SIGNAL
"""

import datetime
import glob
import hashlib
import json
import os
import platform
import shlex
import stat
import subprocess
import sys

RECORD_NAME = "run_info.json"
FORMAT = 1
# A record holds one small object per job; anything larger is not ours.
MAX_RECORD_BYTES = 4 << 20

_SYSFS_CPU = "/sys/devices/system/cpu"


def _now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return None


def cpu_model(cpuinfo="/proc/cpuinfo"):
    text = _read(cpuinfo) or ""
    for line in text.splitlines():
        name, _, value = line.partition(":")
        if name.strip() in ("model name", "Processor", "cpu model"):
            return value.strip()
    return platform.processor() or None


def cache_sizes(cpu=0, sysfs=_SYSFS_CPU):
    """{"L1d": "32K", "L2": "1024K", ...} of one CPU, as sysfs gives them."""
    sizes = {}
    for index in sorted(glob.glob(os.path.join(sysfs, f"cpu{cpu}", "cache", "index*"))):
        level, kind, size = (_read(os.path.join(index, name)) for name in ("level", "type", "size"))
        if not level or not size or kind == "Instruction":
            continue
        name = f"L{level}" + ("d" if kind == "Data" else "")
        sizes[name] = size
    return sizes


def machine(cpu):
    allowed = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    return {
        "cpu_model": cpu_model(),
        "cores_online": os.cpu_count(),
        "cores_allowed": len(allowed) or None,
        "caches": cache_sizes(cpu if cpu is not None else 0),
        "kernel": platform.release(),
        "hypervisor": _read(os.path.join("/sys/hypervisor", "type")) or _hypervisor_flag(),
    }


def _hypervisor_flag():
    text = _read("/proc/cpuinfo") or ""
    return "yes (cpuinfo flag)" if " hypervisor" in text else None


def compile_command(build_dir, source="driver/filter_bench.cpp"):
    """(compiler, flags) of one source file of the build, from compile_commands.json."""
    try:
        with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
            entries = json.load(f)
    except (OSError, ValueError):
        return None, None
    entry = next((e for e in entries if e.get("file", "").endswith(source)), None)
    if entry is None:
        return None, None
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    flags, skip = [], False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
        elif not word.startswith(("-I", "-MD", "-MMD")) and not word.endswith(source):
            flags.append(word)
    return words[0], " ".join(flags)


def compiler_version(compiler):
    if not compiler:
        return None
    try:
        out = subprocess.run([compiler, "--version"], capture_output=True, text=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return out.stdout.splitlines()[0].strip() if out.returncode == 0 and out.stdout else None


def _cmake_cache(build_dir, name):
    text = _read(os.path.join(build_dir, "CMakeCache.txt")) or ""
    for line in text.splitlines():
        if line.startswith(name + ":"):
            return line.partition("=")[2]
    return None


def build(build_dir):
    compiler, flags = compile_command(build_dir)
    return {
        "dir": os.path.abspath(build_dir),
        "build_type": _cmake_cache(build_dir, "CMAKE_BUILD_TYPE"),
        "compiler": compiler,
        "compiler_version": compiler_version(compiler),
        "flags": flags,
    }


def bulk_count(build_dir):
    """What tools/bulk_impl prints: the implementation filter_bench picks here."""
    tool = os.path.join(build_dir, "tools", "bulk_impl")
    try:
        out = subprocess.run([tool], capture_output=True, text=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired) as e:
        return {"chosen": None, "error": str(e)}
    first = out.stdout.strip()
    chosen, _, rest = first.partition(" ")
    available = rest.strip("()").replace("available:", "").split()
    return {"chosen": chosen or None, "available": available}


def source_state(root):
    """(commit, dirty) of the checkout at root; (None, None) without git."""
    def git(*args):
        return subprocess.run(["git", "-C", root] + list(args), capture_output=True,
                              text=True, timeout=60)
    try:
        head = git("rev-parse", "HEAD")
        if head.returncode != 0:
            return None, None
        status = git("status", "--porcelain")
    except (OSError, subprocess.TimeoutExpired):
        return None, None
    return head.stdout.strip(), bool(status.stdout.strip()) if status.returncode == 0 else None


def key_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            digest.update(block)
    return {"path": os.path.abspath(path), "bytes": os.path.getsize(path),
            "sha256": digest.hexdigest()}


def _load_average():
    try:
        return [round(x, 2) for x in os.getloadavg()]
    except OSError:
        return None


def new_job(root, build_dir, key_path, rounds, pinning, priority, variants):
    """The record of one main job as it starts. pinning is "cpu N" or why not,
    priority the niceness of the runs and, when not raised, why."""
    cpu = int(pinning.split()[1]) if pinning.startswith("cpu ") else None
    commit, dirty = source_state(root)
    started = _now()
    return {
        "id": f"{platform.node() or 'unknown'}:{os.getpid()}:{started}",
        "started": started,
        "finished": None,
        "rounds": rounds,
        "variants": variants,
        "pinned_cpu": cpu,
        "pinning": f"every run pinned to CPU {cpu} (taskset)" if cpu is not None
                   else f"not pinned: {pinning}",
        "priority": priority,
        "load_average_start": _load_average(),
        "machine": machine(cpu),
        "bulk_count": bulk_count(build_dir),
        "build": build(build_dir),
        "commit": commit,
        "dirty": dirty,
        "key_file": key_file(key_path),
    }


def load(folder):
    """(jobs, error): the jobs of folder's record, oldest first; ([], None)
    when there is none; ([], why) when it cannot be read."""
    path = os.path.join(folder, RECORD_NAME)
    if not os.path.exists(path):
        return [], None
    try:
        info = os.stat(path)
        if not stat.S_ISREG(info.st_mode):
            raise ValueError("not a regular file")
        if info.st_size > MAX_RECORD_BYTES:
            raise ValueError(f"larger than {MAX_RECORD_BYTES} bytes")
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        jobs = data["jobs"]
        if not isinstance(jobs, list) or not all(isinstance(j, dict) for j in jobs):
            raise ValueError("jobs is not a list of objects")
    except (OSError, ValueError, KeyError, TypeError) as e:
        return [], f"{RECORD_NAME}: cannot be read ({e})"
    return jobs, None


def _refused(path):
    """Why path may not be replaced (a link, not a regular file), or None."""
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return None
    except OSError as e:
        return e.strerror
    if stat.S_ISLNK(mode):
        return "a symbolic link"
    return None if stat.S_ISREG(mode) else "not a regular file"


def _save(folder, jobs):
    """Writes the record under a new name of its own (created exclusively,
    so nothing planted is followed) and renames it into place."""
    path = os.path.join(folder, RECORD_NAME)
    why = _refused(path)
    if why:
        raise SystemExit(f"run_benchmark: {path}: {why}, not written through")
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    for attempt in range(100):
        tmp = f"{path}.tmp.{os.getpid()}" + (f".{attempt}" if attempt else "")
        try:
            fd = os.open(tmp, flags, 0o644)
            break
        except FileExistsError:
            continue
    else:
        raise SystemExit(f"run_benchmark: {path}: no free temporary name beside it")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump({"format": FORMAT, "jobs": jobs}, f, indent=2)
            f.write("\n")
        os.replace(tmp, path)
    except OSError as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise SystemExit(f"run_benchmark: {path}: cannot be written ({e.strerror})")


def start(folder, job):
    jobs, error = load(folder)
    if error:
        raise SystemExit(f"run_benchmark: {os.path.join(folder, RECORD_NAME)}: {error}")
    _save(folder, jobs + [job])
    return job["id"]


def _stamp(folder, job_id, fields):
    """Sets fields on the job job_id started; the other jobs stay as they are."""
    jobs, error = load(folder)
    job = next((j for j in jobs if j.get("id") == job_id), None)
    if error or job is None:
        raise SystemExit(f"run_benchmark: {os.path.join(folder, RECORD_NAME)}: "
                         f"{error or 'no job ' + job_id + ' to stamp'}")
    job.update(fields)
    _save(folder, jobs)


def finish(folder, job_id):
    _stamp(folder, job_id, {"finished": _now(), "load_average_end": _load_average()})


def interrupt(folder, job_id, signal_name):
    _stamp(folder, job_id, {"interrupted": f"{_now()} ({signal_name})",
                            "load_average_end": _load_average()})


def main(argv):
    if len(argv) >= 7 and argv[0] == "start":
        folder, build_dir, key_path, rounds, pinning, priority = argv[1:7]
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        print(start(folder, new_job(root, build_dir, key_path, int(rounds), pinning, priority,
                                    argv[7:])))
    elif len(argv) == 3 and argv[0] == "finish":
        finish(argv[1], argv[2])
    elif len(argv) == 4 and argv[0] == "interrupt":
        interrupt(argv[1], argv[2], argv[3])
    else:
        raise SystemExit(__doc__.split("Also run as a program by tools/run_benchmark:")[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
