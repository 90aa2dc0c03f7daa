# frame.gp: one frame of the history example, loaded by Kurvana's periodic command with the
# data files in f0 (10 s of a scalar sine), f1 (8 snapshots of the demo's sine) and f2 (its
# last 100 samples), and dir, the folder of this file.
load dir . '/../gnuplot/frame_begin.gp'
set multiplot

# Top left, a time series: column 1 is the time (seconds since the first sample), column 2
# the value.
set origin 0, 0.5
set size 0.5, 0.5
set title "scalar sine, the last 10 s (10s)"
set xlabel "time (s)"
set ylabel "value"
set autoscale x
set yrange [-1.2:1.2]
unset colorbox
# The two sources start on their own: until this file has a sample there is nothing to scale
# the time axis to, and gnuplot would end the frame with an error.
if (system("test -s '" . f0 . "' && echo 1") eq "1") {
    plot f0 using 1:2 with lines linewidth 2 notitle
}

# Top right, snapshots: data set i is the i-th oldest of the 8, drawn the lighter the older.
set origin 0.5, 0.5
set title "the last 8 windows of the sine (8x)"
set xlabel "sample point"
# Only the data sets there are: until 8 samples came, a plot of the missing ones would warn at
# every frame. The newest is always the darkest.
n1 = 0
if (system("test -s '" . f1 . "' && echo 1") eq "1") {
    stats f1 using 1 nooutput
    n1 = STATS_blocks
}
set xrange [0:159]
if (n1 > 0) {
    plot for [i=0:n1-1] f1 index i with lines linewidth 2 lc palette frac (i + 8 - n1) / 7.0 notitle
}

# Bottom, a waterfall: one row a sample, oldest at the bottom; every 1:1:1 skips column 0,
# the time, so that matrix column 1 is sample point 0.
set origin 0, 0
set size 1, 0.5
set title "waterfall of the sine's last 100 windows (100)"
set xlabel "sample point"
set ylabel "sample"
set xrange [0:159]
# The top plots' fixed y range would cut the rows off: autoscale needs the range freed first.
set yrange [*:*]
set autoscale yfix
set colorbox
# An empty file (no sample yet) is an error to a matrix plot, which would end this frame early:
# drawn once there is one.
if (system("test -s '" . f2 . "' && echo 1") eq "1") {
    plot f2 matrix every 1:1:1 using ($1 - 1):2:3 with image notitle
}

unset multiplot
load dir . '/../gnuplot/frame_end.gp'
