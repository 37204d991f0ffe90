"""The driver's parameter sweeps, one row each as in driver/sweeps.cpp.

A line belongs to the sweep whose series holds its (m, n, k): the two fixed
parameters and a value of the swept one, k as the line's variant hands it
over. No two sweeps may share a point (checked when the table is loaded), so
every line has at most one sweep.
"""

from dataclasses import dataclass
from typing import Optional

from . import variants

PARAMETERS = ("m", "n", "k")

_AXIS_LABELS = {
    "m": "m, filter size in bits",
    "n": "n, keys inserted",
    "k": "k, hash functions per key",
}
_UNITS = {"m": " bits", "n": " keys", "k": ""}


@dataclass(frozen=True)
class Sweep:
    name: str                # the driver's word for it
    swept: str               # the parameter that walks: "m", "n" or "k"
    first: int
    step: int
    last: int
    m: Optional[int] = None  # the fixed values; the swept one is None
    n: Optional[int] = None
    k: Optional[int] = None  # as the sweep gives it, before a variant halves it

    @property
    def values(self):
        return range(self.first, self.last + 1, self.step)

    @property
    def axis_label(self):
        label = _AXIS_LABELS[self.swept]
        if self.swept == "k":   # the variants that hand over another k say what it is
            label += "".join(f" ({v.name}: {v.k_axis_text})" for v in variants.VARIANTS
                             if v.k_divisor != 1)
        return label

    @property
    def setting(self):
        """The fixed parameters, for titles: "n = 4000 keys, k = 6 (twinbit 3 words)"."""
        parts = []
        for p in PARAMETERS:
            if p == self.swept:
                continue
            value = getattr(self, p)
            text = f"{p} = {value}{_UNITS[p]}"
            if p == "k":
                text += "".join(f" ({v.name} {v.handed_k(value)} {v.handed_k_unit})" for v in variants.VARIANTS if v.k_divisor != 1)
            parts.append(text)
        return ", ".join(parts)

    @property
    def description(self):
        """The fixed parameters and the series, for the lines that fit no sweep."""
        return (f"the {self.name} sweep has {self.setting} and {self.swept} = "
                f"{self.first} to {self.last} in steps of {self.step}")

    def triples(self, variant):
        """(m, n, k) of every experiment of the sweep, k as variant prints it."""
        for value in self.values:
            m, n, k = (value if p == self.swept else getattr(self, p) for p in PARAMETERS)
            yield value, (m, n, variant.handed_k(k))

    def x(self, record):
        """The swept parameter's value of a line of the sweep, in the sweep's own terms."""
        for value, triple in self.triples(variants.BY_NAME[record.variant]):
            if triple == record.triple:
                return value
        return None

    def holds(self, record):
        return record.variant in variants.BY_NAME and self.x(record) is not None


SWEEPS = (
    Sweep("k", "k", 4, 2, 16, m=23003, n=2000),
    Sweep("m", "m", 32003, 640, 44803, n=4000, k=6),
    Sweep("n", "n", 1000, 20, 2000, m=22003, k=8),
)


def shared_points(sweeps):
    """(variant, triple, sweep names) of every point that two sweeps share."""
    owner = {}
    shared = []
    for sweep in sweeps:
        for variant in variants.VARIANTS:
            for _, triple in sweep.triples(variant):
                key = (variant.name, triple)
                if key in owner and owner[key] != sweep.name:
                    shared.append((variant.name, triple, (owner[key], sweep.name)))
                owner.setdefault(key, sweep.name)
    return shared


def check_table(sweeps):
    """Raises ValueError when a row is malformed or two sweeps share a point."""
    for sweep in sweeps:
        fixed = [p for p in PARAMETERS if p != sweep.swept]
        if sweep.swept not in PARAMETERS or getattr(sweep, sweep.swept) is not None \
                or any(getattr(sweep, p) is None for p in fixed) or sweep.step <= 0:
            raise ValueError(f"sweep {sweep.name}: swept {sweep.swept!r} with fixed {fixed} and a positive step")
    names = [s.name for s in sweeps]
    if len(set(names)) != len(names):
        raise ValueError(f"sweep names repeat: {names}")
    shared = shared_points(sweeps)
    if shared:
        variant, triple, pair = shared[0]
        raise ValueError(f"sweeps {pair[0]} and {pair[1]} share the {variant} point m, n, k = {triple}")


check_table(SWEEPS)


def sweep_of(record, sweeps=SWEEPS):
    """The sweep whose series holds the line, or None."""
    for sweep in sweeps:
        if sweep.holds(record):
            return sweep
    return None
