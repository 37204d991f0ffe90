"""When a point's throughput is too noisy to read.

The timed phase of an experiment is 20·n queries, 1 to 4 ms; on a shared
machine its lines spread by a coefficient of variation of 5-20 % (slow
spells of a few seconds: the cycles spread as much as the wall time at equal
instruction counts). A point whose middle half of lines spans more than a
fifth of its median cannot be told from its neighbours.
"""

NOISY_IQR = 0.20
NOISY_MARK = "≈"


def iqr_share(point):
    """Interquartile range over the median, or None without spread."""
    if point.qps is None or point.speed_lines < 2:
        return None
    return (point.qps_q3 - point.qps_q1) / point.qps


def too_noisy(point):
    share = iqr_share(point)
    return share is not None and share > NOISY_IQR
