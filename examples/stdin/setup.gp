# setup.gp: the look of the examples/stdin plot; gnuplot runs it at start (gpOpenOption).
set title "Kurvana: the newest line of the standard input"
set xlabel "position in the line"
set ylabel "value"
set grid
