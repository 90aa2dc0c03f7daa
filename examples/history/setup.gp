# setup.gp: the look of the history example's plots; gnuplot runs it at start (gpOpenOption).
# Older snapshots are drawn in lighter colours: palette fraction 0 is the oldest, 1 the newest.
set palette defined (0 '#e0e0f0', 1 '#1030c0')
set grid
