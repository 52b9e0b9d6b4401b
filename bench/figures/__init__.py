"""What bench/report.py makes of the data of a run: the statistics, the
Markdown tables and their notes, the chart, the published blocks and the
comparison of two runs. Nothing here runs a terminal."""
