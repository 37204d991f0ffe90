"""The record of the main jobs that wrote a results folder: run_info.json.

tools/job_record.py writes it as the main job goes (one job added before
the first run, stamped when the last run is done or a signal ends it); the
report reads it here, checks the types of the fields it shows and describes
the jobs at the top of report.md. Statistics files accumulate, so the record
keeps every job that wrote into the folder, oldest first.
"""

import datetime
import json
import os
import stat

RECORD_NAME = "run_info.json"
FORMAT = 1
# A record holds one small object per job; anything larger is not ours.
MAX_RECORD_BYTES = 4 << 20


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


def started_seconds(jobs):
    """The start of the latest job in seconds since the epoch, or None when
    it is not recorded (or not a time the recorder writes)."""
    started = jobs[-1].get("started") if jobs else None
    try:
        when = datetime.datetime.strptime(started, "%Y-%m-%dT%H:%M:%SZ")
    except (TypeError, ValueError):
        return None
    return when.replace(tzinfo=datetime.timezone.utc).timestamp()


def key_matcher(jobs, job_of):
    """key_matches(record) for aggregate.build: whether the job that wrote a
    line (job_of(record), its id) read the key file the latest job's record
    names: True, False (another key file, or a job the record does not
    hold), or None when either is not known."""
    def sha(job):
        keys = job.get("key_file") if isinstance(job, dict) else None
        return keys.get("sha256") if isinstance(keys, dict) else None
    latest = sha(jobs[-1]) if jobs else None
    by_id = {j.get("id"): sha(j) for j in jobs if j.get("id")}

    def key_matches(record):
        job = job_of(record)
        if latest is None or job is None:
            return None
        if job not in by_id:
            return False
        return None if by_id[job] is None else by_id[job] == latest
    return key_matches


_TEXT, _WHOLE, _NUMBER, _FLAG = (str,), (int,), (int, float), (bool,)
_TEXTS, _NUMBERS, _OBJECT = "texts", "numbers", "object"
# The fields the report reads and the types it reads them as; any of them may
# be absent or null (not recorded).
_JOB_FIELDS = {
    "id": _TEXT, "started": _TEXT, "finished": _TEXT, "interrupted": _TEXT, "failed": _TEXT,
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
             else f"failed {job['failed']}" if job.get("failed")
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
