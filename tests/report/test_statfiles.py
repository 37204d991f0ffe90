import os
import tempfile
import unittest

from helpers import FixtureCopy, write_stat
from report_lib import statfiles, variants

SPEED = statfiles.MEASURES["speed"]
ACCESS = statfiles.MEASURES["access"]
FP = statfiles.MEASURES["fp"]


class ParseLine(unittest.TestCase):
    def test_good_lines(self):
        cases = [
            (SPEED, "23003\t2000\t4\t0.001234\t32414910.859", (23003, 2000, 4),
             {"seconds": 0.001234, "qps": 32414910.859}),
            (ACCESS, "23003\t2000\t2\t40000\t68123", (23003, 2000, 2),
             {"query_count": 40000, "access_count": 68123}),
            (FP, "22003\t1000\t8\t0.000069", (22003, 1000, 8), {"rate": 0.000069}),
            (FP, "22003\t1000\t8\t0.000069\r", (22003, 1000, 8), {"rate": 0.000069}),
            (FP, "2147483647\t1000\t8\t0.5", (2147483647, 1000, 8), {"rate": 0.5}),
            (SPEED, "22003\t1000\t8\t0.1\t5.0", (22003, 1000, 8), {"seconds": 0.1, "qps": 5.0}),
        ]
        for measure, text, triple, values in cases:
            with self.subTest(text=text):
                m, n, k, parsed = statfiles.parse_line(text, measure)
                self.assertEqual((m, n, k), triple)
                self.assertEqual(parsed, values)

    def test_bad_lines(self):
        cases = [
            (FP, "23003\t2000\t4", "3 fields, expected 4"),
            (FP, "23003\t2000\t4\t0.1\t0.2", "5 fields, expected 4"),
            (FP, "", "0 fields"),
            (FP, "23003\t2000\t4\tabc", "rate is not a number"),
            (FP, "23003\t2000\t4.5\t0.1", "k is not an integer"),
            (FP, "23003\t2000\t4\tnan", "not a finite number"),
            (FP, "23003\t2000\t4\t1.5", "rate above 1"),
            (FP, "23003\t-2000\t4\t0.1", "n is negative"),
            (FP, "0\t2000\t4\t0.1", "must be positive"),
            (SPEED, "23003\t2000\t4\t0.000000\tinf", "not a finite number"),
            (ACCESS, "23003\t2000\t4\t0\t0", "query_count is 0"),
            (ACCESS, "23003\t2000\t4\t40000\t6.5", "access_count is not an integer"),
            # numbers only as printf writes them: int() and float() take all of these
            (FP, "2_3003\t2000\t4\t0.007446", "m is not an integer: '2_3003'"),
            (FP, "23003\t２０００\t4\t0.007446", "n is not an integer"),
            (FP, "23003\t2000\t٤\t0.007446", "k is not an integer"),
            (FP, "23003\x1c2000\x1c4\x1c0.007446", "1 fields, expected 4"),
            (FP, "23003 2000 4 0.007446", "1 fields, expected 4"),
            (FP, "23003\t\t2000\t4\t0.007446", "5 fields, expected 4"),
            (FP, " 23003\t2000\t4\t0.007446", "m is not an integer"),
            (FP, "+23003\t2000\t4\t0.007446", "m is not an integer"),
            (FP, "23003\t2000\t4\t0.007_446", "rate is not a number"),
            (FP, "23003\t2000\t4\t7.4e-3", "rate is not a number"),
            (FP, "23003\t2000\t4\t.007446", "rate is not a number"),
            (FP, "23003\t2000\t4\t0.007446\x1c", "rate is not a number"),
            (SPEED, "23003\t2000\t4\t0.001\tInfinity", "qps is not a number"),
            (SPEED, "23003\t2000\t4\t0.001\t-nan", "qps is not a finite number"),
            # "%d" of a 32-bit value
            (FP, "2147483648\t2000\t4\t0.1", "m is above 2147483647"),
            (FP, "1" + "0" * 100 + "\t4000\t6\t0.01", "m is above 2147483647"),
            (ACCESS, "23003\t2000\t4\t40000\t99999999999", "access_count is above"),
            (SPEED, "23003\t2000\t4\t0.001\t1" + "0" * 400 + ".0", "qps is not a finite"),
        ]
        for measure, text, reason in cases:
            with self.subTest(text=text):
                with self.assertRaises(ValueError) as caught:
                    statfiles.parse_line(text, measure)
                self.assertIn(reason, str(caught.exception))


class ReadResults(unittest.TestCase):
    def test_fixture_bad_line_is_skipped_with_file_and_line(self):
        with FixtureCopy() as folder:
            records, warnings, summaries = statfiles.read_results(folder)
        self.assertEqual(len(warnings), 1)
        self.assertIn("fp_twinBit.stat, line 5", warnings[0])
        self.assertIn("abc", warnings[0])
        lines = {s.name: (s.lines, s.skipped) for s in summaries}
        self.assertEqual(lines["fp_twinBit.stat"], (6, 1))
        self.assertEqual(lines["query_speed_onemem.stat"], (7, 0))
        # 7 + 6 + 6 + 7 + 6 + 6 + 6 + 6 lines, one skipped
        self.assertEqual(len(records), 49)
        self.assertNotIn(("fp_twinBit.stat", 5), {(r.file, r.line_no) for r in records})

    def test_records_keep_file_order_and_origin(self):
        with FixtureCopy() as folder:
            records, _, _ = statfiles.read_results(folder)
        fp_bf = [r for r in records if r.file == "fp_BF.stat"]
        self.assertEqual([r.line_no for r in fp_bf], [1, 2, 3, 4, 5, 6])
        self.assertEqual({(r.variant, r.measure) for r in fp_bf}, {("bf", "fp")})
        self.assertEqual([r.values["rate"] for r in fp_bf if r.triple == (23003, 2000, 4)],
                         [0.0074, 0.0075])

    def test_empty_missing_and_unknown_files(self):
        with tempfile.TemporaryDirectory() as folder:
            write_stat(folder, "fp_BF.stat", [])
            write_stat(folder, "notes.stat", ["hello"])
            records, warnings, summaries = statfiles.read_results(folder)
        self.assertEqual(records, [])
        self.assertEqual(len(warnings), 1)
        self.assertIn("notes.stat", warnings[0])
        self.assertEqual(sorted(s.name for s in summaries), sorted(statfiles.KNOWN_FILES))
        self.assertTrue(all(s.lines == 0 for s in summaries))

    def test_missing_folder(self):
        with tempfile.TemporaryDirectory() as parent:
            records, warnings, _ = statfiles.read_results(os.path.join(parent, "none"))
        self.assertEqual((records, warnings), ([], []))

    def test_no_two_rows_share_a_file(self):
        # A row whose suffix repeats another's would merge the two variants'
        # lines under one name, silently.
        pairs = [(v.name, m) for v in variants.VARIANTS for m in v.measures]
        self.assertEqual(sorted((v.name, m.name) for v, m in statfiles.KNOWN_FILES.values()),
                         sorted(pairs))

if __name__ == "__main__":
    unittest.main()
