"""filter_scale's CSVs compared cell by cell and the insert-call note."""

import csv
import os
import tempfile
import unittest

from report_lib import scale_regimes, scale_section

COLUMNS = ["mode", "variant", "timing", "m", "n", "k", "k_policy", "filters", "filter_bytes",
           "bits_per_key", "batched_call", "pos_ns", "pos_spread", "neg_ns", "neg_spread", "mixed_ns",
           "mixed_spread", "pos_over_memory_floor", "pos_over_hash_floor", "pos_floor_hash_ns",
           "pos_binds", "fp_rate", "fp_model", "insert_ns_per_key", "read_independent_ns",
           "read_dependent_ns", "hash_ns", "hash_bulk_ns"]


def row(variant, m, timing, pos, neg, spread=0.04, mode="sizes", bpk=10, k=6):
    return {"mode": mode, "variant": variant, "timing": timing, "m": m, "n": int(m / bpk), "k": k,
            "k_policy": "fixed", "filters": 1, "filter_bytes": m // 8, "bits_per_key": bpk,
            "batched_call": "query_batch" if timing == "batched" else "",
            "pos_ns": pos, "pos_spread": spread, "neg_ns": neg, "neg_spread": spread,
            "mixed_ns": (pos + neg) / 2, "mixed_spread": spread, "pos_over_memory_floor": pos / 14,
            "pos_over_hash_floor": pos / 70, "pos_floor_hash_ns": 70, "pos_binds": "hash",
            "fp_rate": 0.0085, "fp_model": 0.0084, "insert_ns_per_key": 100,
            "read_independent_ns": 14, "read_dependent_ns": 190, "hash_ns": 11, "hash_bulk_ns": 3}


def sizes_rows():
    return [row("bf", 1 << 20, "independent", 90, 40), row("onemem", 1 << 20, "independent", 100, 45),
            row("bf", 1 << 30, "independent", 800, 300), row("onemem", 1 << 30, "independent", 300, 250),
            row("bf", 1 << 30, "batched", 100, 30), row("onemem", 1 << 30, "batched", 25, 24)]


def write(folder, name, rows):
    with open(os.path.join(folder, name), "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=COLUMNS)
        writer.writeheader()
        writer.writerows(rows)


class Compare(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.old = os.path.join(self._tmp.name, "old")
        self.new = os.path.join(self._tmp.name, "new")
        for folder in (self.old, self.new):
            os.mkdir(folder)
            write(folder, "scale_sizes.csv", sizes_rows())

    def tearDown(self):
        self._tmp.cleanup()

    def test_identical_folders_agree_in_every_cell(self):
        cells, only_one, fp = scale_regimes.compare_cells(self.old, self.new)
        self.assertEqual(len(cells), 6 * 3)
        self.assertTrue(all(c.ratio == 1.0 and c.verdict == "within the spread" for c in cells))
        self.assertEqual((only_one, fp), ([], []))
        text = "\n".join(scale_regimes.compare_lines(self.old, self.new))
        self.assertIn("18 of 18 (100.0 %) within 10 %", text)

    def test_one_changed_cell_is_named_with_its_verdict(self):
        rows = sizes_rows()
        rows[2]["pos_ns"] = 1000  # bf independent at 2^30: 800 -> 1000, spread 4 %
        write(self.new, "scale_sizes.csv", rows)
        cells, _, _ = scale_regimes.compare_cells(self.old, self.new)
        changed = [c for c in cells if c.ratio != 1.0]
        self.assertEqual(len(changed), 1)
        self.assertEqual(changed[0].verdict, "slower")
        self.assertEqual((changed[0].key[1], changed[0].key[3], changed[0].mix), ("bf", "1073741824", "pos"))
        text = "\n".join(scale_regimes.compare_lines(self.old, self.new))
        self.assertIn("17 of 18 (94.4 %) within 10 %", text)
        self.assertIn("| scale_sizes.csv sizes bf independent m = 1073741824, k = 6, pos | 800.0 (4 %) | "
                      "1000.0 (4 %) | 1.250 | **slower** |", text)

    def test_a_wide_spread_explains_the_change(self):
        rows = sizes_rows()
        rows[2]["pos_ns"], rows[2]["pos_spread"] = 1000, 0.5
        write(self.new, "scale_sizes.csv", rows)
        cells, _, _ = scale_regimes.compare_cells(self.old, self.new)
        self.assertEqual([c.verdict for c in cells if c.ratio != 1.0], ["within the spread"])

    def test_rows_of_one_folder_and_changed_rates_are_listed(self):
        rows = sizes_rows()
        rows[0]["fp_rate"] = 0.5
        write(self.new, "scale_sizes.csv", rows[:-1])
        _, only_one, fp = scale_regimes.compare_cells(self.old, self.new)
        self.assertEqual(len(only_one), 1)
        self.assertIn("only in OLD", only_one[0])
        self.assertEqual(len(fp), 1)

    def test_the_floors_moved_between_the_runs_are_shown(self):
        rows = sizes_rows()
        for r in rows:
            r["hash_ns"] = 16.5  # was 11: the machine ran slower
            if r["m"] == 1 << 30:
                r["read_independent_ns"] = 12.6  # was 14
        write(self.new, "scale_sizes.csv", rows)
        moves = {what: b / a for what, a, b in scale_regimes.floor_moves(self.old, self.new)}
        self.assertAlmostEqual(moves["scale_sizes.csv lookup2 per key"], 1.5)
        self.assertAlmostEqual(moves["scale_sizes.csv independent read, array of 128 MiB"], 0.9)
        self.assertAlmostEqual(moves["scale_sizes.csv independent read, array of 128 KiB"], 1.0)
        text = "\n".join(scale_regimes.compare_lines(self.old, self.new))
        self.assertIn("moved by NEW/OLD 0.90–1.50", text)
        self.assertIn("| scale_sizes.csv lookup2 per key | 11.00 | 16.50 | 1.500 |", text)

    def test_no_scale_files_no_section(self):
        for folder in (self.old, self.new):
            os.remove(os.path.join(folder, "scale_sizes.csv"))
        self.assertEqual(scale_regimes.compare_lines(self.old, self.new), [])


class InsertCallNote(unittest.TestCase):
    """The insert ns/key column says how each variant's keys went in."""

    def test_names_each_call_once(self):
        rows = [{"variant": "bf", "insert_call": "insert_batch"}, {"variant": "bf", "insert_call": "insert_batch"},
                {"variant": "libbloom", "insert_call": "insert"}, {"variant": "onemem", "insert_call": "insert_batch"}]
        self.assertEqual(scale_section.insert_call_note(rows),
                         ["insert ns/key: one timed build; libbloom through insert, key by key; bf, onemem "
                          "through insert_batch (`insert_call`).", ""])

    def test_rows_written_before_the_column_get_no_note(self):
        self.assertEqual(scale_section.insert_call_note([{"variant": "bf"}]), [])


class PeerTable(unittest.TestCase):
    """scale/peers.tsv (read by the scripts and checked against the C++ rows)
    and the report's peer rows name the same linked peers."""

    def test_every_packaged_peer_has_a_report_row(self):
        from report_lib.variants import PEERS
        path = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                            "scale", "peers.tsv")
        with open(path, encoding="utf-8") as f:
            rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
        names = {r[0] for r in rows}
        packaged = {r[0] for r in rows if r[1] != "-"}
        report_peers = {p.name for p in PEERS}
        self.assertLessEqual(packaged, report_peers)
        self.assertLessEqual(report_peers, names)


if __name__ == "__main__":
    unittest.main()
