# setup.gp: the look of the examples/file plot; gnuplot runs it at start (gpOpenOption).
set title "Kurvana: a file played one line per cycle"
set xlabel "x"
set ylabel "y"
set xrange [0:10]
set yrange [-0.2:1.2]
set grid
