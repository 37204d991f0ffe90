"""The driver's three parameter sweeps.

A line's sweep is read from the parameters that sweep holds fixed, so lines
of different sweeps in one statistics file are kept apart.
"""

from dataclasses import dataclass

from .variants import BY_NAME


@dataclass(frozen=True)
class Sweep:
    name: str            # the driver's letter for it
    swept: str           # the parameter that changes
    fixed: dict          # parameters held fixed, as the lines show them
    axis_label: str
    setting: str         # the fixed parameters, for titles

    def holds(self, record):
        return all(getattr(record, p) == v for p, v in self.fixed.items())

    def x(self, record):
        """The swept parameter's value of a line, in the sweep's own terms."""
        if self.swept == "k":
            return BY_NAME[record.variant].sweep_k(record.k)
        return getattr(record, self.swept)


SWEEPS = (
    Sweep("k", "k", {"m": 23003, "n": 2000},
          "k, hash functions per key (twinbit: k/2 words, 2 bits each)",
          "m = 23003 bits, n = 2000 keys"),
    Sweep("m", "m", {"n": 4000},
          "m, filter size in bits",
          "n = 4000 keys, k = 6 (twinbit 3 words)"),
    Sweep("n", "n", {"m": 22003},
          "n, keys inserted",
          "m = 22003 bits, k = 8 (twinbit 4 words)"),
)


def sweep_of(record):
    """The first sweep whose fixed parameters the line has, or None."""
    for sweep in SWEEPS:
        if sweep.holds(record):
            return sweep
    return None
