"""filter_scale's rows as points: each CSV row with the filter row it names
(a variant or a peer, for its style and model) and its model rate,
computed here, once."""

from dataclasses import dataclass, field
from typing import Optional

from . import model_check, variants
from .scale_csv import number


@dataclass
class ScaleRow:
    """One CSV row; cells by column as in the file (r["m"], r.get("cpu"))."""
    cells: dict
    filter: Optional[object] = None   # variants.Variant or variants.Peer; None: unknown name
    model: Optional[float] = None     # expected false-positive rate on random keys

    def __getitem__(self, column):
        return self.cells[column]

    def get(self, column, default=None):
        return self.cells.get(column, default)


@dataclass
class ScalePoints:
    # "sizes" | "many" | "fp" -> rows, for the files that exist
    tables: dict = field(default_factory=dict)

    def __bool__(self):
        return bool(self.tables)


def filter_names(rows):
    """The filter names of rows: those with a filter row in the table's order, then the others."""
    order = list(variants.filter_rows())
    names = {r["variant"] for r in rows}
    return [v for v in order if v in names] + sorted(names - set(order))


def build(tables):
    """ScalePoints of the tables scale_csv.read_tables returned."""
    rows = variants.filter_rows()
    return ScalePoints({kind: [_point(cells, rows.get(cells.get("variant"))) for cells in table]
                        for kind, table in tables.items()})


def _point(cells, row):
    point = ScaleRow(cells, row)
    try:
        m, n, k = int(cells["m"]), int(cells["n"]), int(cells["k"])
    except (KeyError, TypeError, ValueError):
        return point
    if row is None:
        # A filter the table does not know: the model its program wrote.
        model = number(cells, "fp_model")
        point.model = model if model is not None and model >= 0 else None
        return point
    point.model = model_check.scale_rate(row, m, n, k, number(cells, "bits_per_key"))
    return point
