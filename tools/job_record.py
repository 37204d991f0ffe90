#!/usr/bin/python3
"""The main job's recorder: run_info.json in the results folder.

tools/run_benchmark adds one job to the record before its first run
(`start`, which prints the job's id), records how each of its parts
(filter_bench's rounds, filter_scale) ended (`part`), and stamps the job when
every part is done (`finish`), when one fails (`fail`) or when a signal ends
it (`interrupt`). The report reads the record through report_lib.run_record.

  job_record.py start RESULTS_DIR BUILD_DIR KEY_FILE ROUNDS PINNING PRIORITY [VARIANT...]
  job_record.py part RESULTS_DIR JOB_ID NAME running|done [DETAIL]
  job_record.py moved RESULTS_DIR JOB_ID FOLDER FILE...
  job_record.py check-key RESULTS_DIR JOB_ID
  job_record.py finish RESULTS_DIR JOB_ID
  job_record.py fail RESULTS_DIR JOB_ID WHY
  job_record.py interrupt RESULTS_DIR JOB_ID SIGNAL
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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.append(os.path.join(ROOT, "report"))

from report_lib.run_record import FORMAT, RECORD_NAME, load  # noqa: E402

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
        **machine_details(),
    }


# /proc/cpuinfo names of the processor's identity: x86, then Arm.
_IDENTITY_FIELDS = (("vendor_id", "vendor"), ("cpu family", "family"), ("model", "model"),
                    ("stepping", "stepping"), ("microcode", "microcode"),
                    ("CPU implementer", "implementer"), ("CPU architecture", "architecture"),
                    ("CPU variant", "variant"), ("CPU part", "part"),
                    ("CPU revision", "revision"))


def cpu_identity(cpuinfo="/proc/cpuinfo"):
    """{"vendor": "AuthenticAMD", "family": "25", "model": "1", ...} of the
    first processor listed, the fields it has."""
    identity = {}
    names = dict(_IDENTITY_FIELDS)
    for line in (_read(cpuinfo) or "").splitlines():
        name, colon, value = line.partition(":")
        name = name.strip()
        if not colon:
            if identity:
                break   # the end of the first processor's block
            continue
        if name in names and names[name] not in identity:
            identity[names[name]] = value.strip()
    return identity


def smt_state(sysfs=_SYSFS_CPU):
    """Simultaneous multithreading: the kernel's control ("on", "off",
    "notsupported", ...) and the threads per core of CPU 0, or None."""
    control = _read(os.path.join(sysfs, "smt", "control"))
    siblings = _read(os.path.join(sysfs, "cpu0", "topology", "thread_siblings_list"))
    threads = None
    if siblings:
        threads = 0
        for part in siblings.split(","):
            low, _, high = part.partition("-")
            try:
                threads += int(high or low) - int(low) + 1
            except ValueError:
                threads = None
                break
    if control is None and threads is None:
        return None
    text = f"control {control}" if control else "no SMT control"
    return text + (f", {threads} thread{'s' if threads != 1 else ''} per core"
                   if threads else "")


def _selected(path):
    """The bracketed choice of a sysfs setting ("always [madvise] never")."""
    text = _read(path)
    if not text:
        return None
    start, end = text.find("["), text.find("]")
    return text[start + 1:end] if 0 <= start < end else text


def machine_details(sysfs=_SYSFS_CPU, cpuinfo="/proc/cpuinfo",
                    thp="/sys/kernel/mm/transparent_hugepage"):
    """Processor identity, SMT state, page size and transparent huge pages."""
    try:
        page = os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError, AttributeError):
        page = None
    return {
        "cpu_identity": cpu_identity(cpuinfo) or None,
        "smt": smt_state(sysfs),
        "page_bytes": page,
        "transparent_hugepages": {"enabled": _selected(os.path.join(thp, "enabled")),
                                  "defrag": _selected(os.path.join(thp, "defrag"))},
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


def commit_problem(root):
    """Why the commit of the checkout at root cannot be recorded, or None."""
    try:
        head = subprocess.run(["git", "-C", root, "rev-parse", "HEAD"], capture_output=True,
                              text=True, timeout=60)
    except FileNotFoundError:
        return "git is not installed"
    except (OSError, subprocess.TimeoutExpired) as e:
        return f"git failed: {e}"
    if head.returncode != 0:
        why = (head.stderr.strip().splitlines() or ["no reason given"])[-1]
        return f"git rev-parse HEAD failed: {why}"
    return None


def warn_without_commit(job, root, log=sys.stderr):
    """A loud warning when the job's commit could not be recorded."""
    if job.get("commit"):
        return
    why = commit_problem(root) or "git gave no commit"
    job["commit_missing"] = why
    print(f"run_benchmark: WARNING: the source commit cannot be recorded ({why}); "
          f"run_info.json and the report will say the commit is unknown", file=log)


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


def _job(folder, job_id):
    """(jobs, the job job_id started), or SystemExit."""
    jobs, error = load(folder)
    job = next((j for j in jobs if j.get("id") == job_id), None)
    if error or job is None:
        raise SystemExit(f"run_benchmark: {os.path.join(folder, RECORD_NAME)}: "
                         f"{error or 'no job ' + job_id + ' to stamp'}")
    return jobs, job


def _stamp(folder, job_id, fields, parts_running=None):
    """Sets fields on the job job_id started; the other jobs stay as they are.
    parts_running: (outcome, detail) given to every part still running."""
    jobs, job = _job(folder, job_id)
    job.update(fields)
    if parts_running:
        for part in job.get("parts") or []:
            if part.get("outcome") == "running":
                part.update(outcome=parts_running[0], ended=_now(), detail=parts_running[1])
    _save(folder, jobs)


def part(folder, job_id, name, outcome, detail=None):
    """A part of the job starts (outcome "running": a new entry) or ends (the
    running entry of that name gets its outcome)."""
    jobs, job = _job(folder, job_id)
    parts = job.setdefault("parts", [])
    if outcome == "running":
        parts.append({"name": name, "outcome": "running", "started": _now(), "ended": None,
                      "detail": detail})
    else:
        entry = next((p for p in reversed(parts)
                      if p.get("name") == name and p.get("outcome") == "running"), None)
        if entry is None:
            raise SystemExit(f"run_benchmark: {os.path.join(folder, RECORD_NAME)}: "
                             f"no running part {name} of job {job_id}")
        entry.update(outcome=outcome, ended=_now(), detail=detail)
    _save(folder, jobs)


def moved(folder, job_id, to, files):
    """The files of an earlier job the job moved aside before it measured."""
    _stamp(folder, job_id, {"moved_aside": {"to": os.path.abspath(to), "files": list(files)}})


def check_key(folder, job_id, log=sys.stderr):
    """Whether the key file still has the sha256 the job recorded at its start."""
    _, job = _job(folder, job_id)
    recorded = job.get("key_file") or {}
    try:
        now = key_file(recorded.get("path") or "")
    except OSError as e:
        print(f"run_benchmark: {recorded.get('path')}: cannot be read ({e.strerror})", file=log)
        return False
    if now["sha256"] != recorded.get("sha256"):
        print(f"run_benchmark: {now['path']}: sha256 {now['sha256']}, recorded "
              f"{recorded.get('sha256')}", file=log)
        return False
    return True


def finish(folder, job_id):
    """After every part: refused while one is still running."""
    _, job = _job(folder, job_id)
    running = [p.get("name") for p in job.get("parts") or [] if p.get("outcome") == "running"]
    if running:
        raise SystemExit(f"run_benchmark: job {job_id}: {', '.join(running)} still running, "
                         "not finished")
    _stamp(folder, job_id, {"finished": _now(), "load_average_end": _load_average()})


def fail(folder, job_id, why):
    _stamp(folder, job_id, {"failed": f"{_now()} ({why})", "load_average_end": _load_average()},
           ("failed", why))


def interrupt(folder, job_id, signal_name):
    _stamp(folder, job_id, {"interrupted": f"{_now()} ({signal_name})",
                            "load_average_end": _load_average()},
           ("interrupted", signal_name))


def main(argv):
    command, rest = (argv[0], argv[1:]) if argv else ("", [])
    if command == "start" and len(rest) >= 6:
        folder, build_dir, key_path, rounds, pinning, priority = rest[:6]
        job = new_job(ROOT, build_dir, key_path, int(rounds), pinning, priority, rest[6:])
        warn_without_commit(job, ROOT)
        print(start(folder, job))
    elif command == "part" and len(rest) in (4, 5) and rest[3] in ("running", "done"):
        part(*rest)
    elif command == "moved" and len(rest) >= 4:
        moved(rest[0], rest[1], rest[2], rest[3:])
    elif command == "check-key" and len(rest) == 2:
        return 0 if check_key(*rest) else 1
    elif command == "finish" and len(rest) == 2:
        finish(*rest)
    elif command == "fail" and len(rest) == 3:
        fail(*rest)
    elif command == "interrupt" and len(rest) == 3:
        interrupt(*rest)
    else:
        raise SystemExit("\n" + __doc__[__doc__.index("  job_record.py start"):])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
