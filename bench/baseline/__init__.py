"""bench/run.py's room: the plain C baseline (baseline.c, built by the
CMakeLists.txt here) and what is measured of it and of powers."""
