"""The insert-call note of filter_scale's tables and the peer table; the rows
the scale tests share."""

import csv
import os
import unittest

from report_lib import scale_section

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
