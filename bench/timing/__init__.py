"""How bench/terminals.py times the terminals: which can run, the displays
opened and their watchers calibrated, one run of powers in one terminal, the
rounds, and the data they make."""
