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
        if not isinstance(data, dict):
            raise ValueError("not a JSON object")
        jobs = data["jobs"]
        check_jobs(jobs)
    except RecursionError:
        return [], f"{RECORD_NAME}: cannot be read (nested too deeply)"
    except KeyError as e:
        return [], f"{RECORD_NAME}: cannot be read (no field {e})"
    except (OSError, ValueError, TypeError) as e:
        return [], f"{RECORD_NAME}: cannot be read ({e})"
    return jobs, None


_TEXT, _WHOLE, _NUMBER, _FLAG = (str,), (int,), (int, float), (bool,)
_TEXTS, _NUMBERS, _OBJECT = "texts", "numbers", "object"
# The fields the report reads and the types it reads them as; any of them may
# be absent or null (not recorded).
_JOB_FIELDS = {
    "id": _TEXT, "started": _TEXT, "finished": _TEXT, "interrupted": _TEXT,
    "rounds": _WHOLE, "variants": _TEXTS,
    "pinned_cpu": _WHOLE, "pinning": _TEXT, "priority": _TEXT,
    "load_average_start": _NUMBERS, "load_average_end": _NUMBERS,
    "commit": _TEXT, "dirty": _FLAG, "commit_missing": _TEXT,
    "machine": {"cpu_model": _TEXT, "cores_online": _WHOLE, "cores_allowed": _WHOLE,
                "caches": _OBJECT, "kernel": _TEXT, "hypervisor": _TEXT,
                "cpu_identity": _OBJECT, "smt": _TEXT, "page_bytes": _WHOLE,
                "transparent_hugepages": _OBJECT},
    "bulk_count": {"chosen": _TEXT, "available": _TEXTS, "error": _TEXT},
    "build": {"dir": _TEXT, "build_type": _TEXT, "compiler": _TEXT,
              "compiler_version": _TEXT, "flags": _TEXT},
    "key_file": {"path": _TEXT, "bytes": _WHOLE, "sha256": _TEXT},
}
_JSON_NAMES = {_TEXT: "a text", _WHOLE: "a whole number", _FLAG: "true or false",
               _TEXTS: "a list of texts", _NUMBERS: "a list of numbers",
               _OBJECT: "an object of texts"}


def _type_ok(value, kind):
    if value is None:
        return True
    if kind == _TEXTS:
        return isinstance(value, list) and all(isinstance(v, str) for v in value)
    if kind == _NUMBERS:
        return isinstance(value, list) and all(
            isinstance(v, _NUMBER) and not isinstance(v, bool) for v in value)
    if kind == _OBJECT:
        return isinstance(value, dict) and all(isinstance(v, str) for v in value.values())
    return isinstance(value, kind) and (kind == _FLAG or not isinstance(value, bool))


def check_jobs(jobs):
    """Raises ValueError naming the first field of a type the report cannot read."""
    if not isinstance(jobs, list):
        raise ValueError("jobs is not a list of objects")
    for index, job in enumerate(jobs):
        if not isinstance(job, dict):
            raise ValueError("jobs is not a list of objects")
        for name, kind in _JOB_FIELDS.items():
            value = job.get(name)
            where = f"jobs[{index}].{name}"
            if isinstance(kind, dict):
                if value is None:
                    continue
                if not isinstance(value, dict):
                    raise ValueError(f"{where} is not an object")
                for inner, inner_kind in kind.items():
                    if not _type_ok(value.get(inner), inner_kind):
                        raise ValueError(f"{where}.{inner} is not {_JSON_NAMES[inner_kind]}")
            elif not _type_ok(value, kind):
                raise ValueError(f"{where} is not {_JSON_NAMES[kind]}")


def _known(value, unknown="unknown"):
    return unknown if value is None or value == "" else str(value)


def _part(job, name):
    value = job.get(name)
    return value if isinstance(value, dict) else {}


def _join(values):
    return ", ".join(str(v) for v in values)


def identity_text(machine):
    identity = machine.get("cpu_identity")
    if not identity:
        return "not recorded" if "cpu_identity" not in machine else "unknown"
    if "family" in identity or "stepping" in identity:
        order = ("vendor", "family", "model", "stepping", "microcode")
    else:
        order = ("implementer", "architecture", "variant", "part", "revision")
    return ", ".join(f"{name} {identity[name]}" if name != "vendor" else identity[name]
                     for name in order if identity.get(name))


def memory_text(machine):
    if "page_bytes" not in machine and "transparent_hugepages" not in machine:
        return "not recorded"
    thp = machine.get("transparent_hugepages") or {}
    return (f"pages of {_known(machine.get('page_bytes'))} bytes; transparent huge pages "
            f"{_known(thp.get('enabled'))} (defrag {_known(thp.get('defrag'))})")


def commit_text(job):
    """"commit 0123… (with uncommitted changes)" or "commit unknown (why)"."""
    commit = job.get("commit")
    if not commit:
        why = job.get("commit_missing") or "not recorded"
        return f"commit unknown ({why})"
    dirty = " (with uncommitted changes)" if job.get("dirty") is True else ""
    return f"commit {commit}{dirty}"


def describe(job):
    """(name, text) rows of one job for the report; nothing reads "None"."""
    machine, build_info, bulk, keys = (_part(job, name) for name in
                                       ("machine", "build", "bulk_count", "key_file"))
    caches = machine.get("caches") or {}
    loads_end = job.get("load_average_end")
    ended = (f"interrupted {job['interrupted']}" if job.get("interrupted")
             else f"finished {job.get('finished') or 'never (interrupted?)'}")
    return [
        ("processor", f"{_known(machine.get('cpu_model'))}, {_known(machine.get('cores_online'))} "
                      f"cores ({_known(machine.get('cores_allowed'))} allowed), "
                      + (", ".join(f"{name} {size}" for name, size in caches.items())
                         or "cache sizes unknown")
                      + (f"; hypervisor: {machine['hypervisor']}" if machine.get("hypervisor")
                         else "")),
        ("processor identity", identity_text(machine)),
        ("SMT", _known(machine.get("smt"), "not recorded" if "smt" not in machine else "unknown")),
        ("memory", memory_text(machine)),
        ("kernel", _known(machine.get("kernel"))),
        ("bulk count", f"{_known(bulk.get('chosen'))} (this processor runs: "
                       f"{', '.join(bulk.get('available') or []) or 'unknown'})"),
        ("build", f"{_known(build_info.get('compiler_version') or build_info.get('compiler'))}, "
                  f"{_known(build_info.get('build_type'), 'build type unknown')}: "
                  f"`{_known(build_info.get('flags'), 'flags unknown')}`"),
        ("source", commit_text(job)),
        ("key file", f"{_known(keys.get('path'))}, {_known(keys.get('bytes'))} bytes, "
                     f"sha256 {_known(keys.get('sha256'))}"),
        ("run", f"{_known(job.get('rounds'))} rounds of "
                f"{', '.join(job.get('variants') or []) or 'unknown variants'}, "
                f"started {_known(job.get('started'))}, {ended}; "
                f"{_known(job.get('pinning'), 'pinning not recorded')}; "
                f"{job.get('priority') or 'priority not recorded'}; load average at the start "
                f"{_join(job.get('load_average_start') or []) or 'unknown'}"
                + (f", at the end {_join(loads_end)}" if loads_end else "")),
    ]


def short_text(job, commit_chars=10):
    """One job in a few words: start, rounds, key and commit; never "None"."""
    sha = _part(job, "key_file").get("sha256")
    commit = job.get("commit")
    return (f"{_known(job.get('started'), 'start unknown')} ({_known(job.get('rounds'))} rounds, "
            f"key sha256 {sha[:12] + '…' if sha else 'unknown'}, commit "
            f"{commit[:commit_chars] if commit else 'unknown'})")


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
        job = new_job(root, build_dir, key_path, int(rounds), pinning, priority, argv[7:])
        warn_without_commit(job, root)
        print(start(folder, job))
    elif len(argv) == 3 and argv[0] == "finish":
        finish(argv[1], argv[2])
    elif len(argv) == 4 and argv[0] == "interrupt":
        interrupt(argv[1], argv[2], argv[3])
    else:
        raise SystemExit(__doc__.split("Also run as a program by tools/run_benchmark:")[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
