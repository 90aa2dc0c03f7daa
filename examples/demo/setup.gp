# setup.gp: the look of the live demo's plot; gnuplot runs it at start (gpOpenOption).
set title "Kurvana live demo: two signal sources, 20 frames a second"
set xlabel "sample point"
set ylabel "value"
set xrange [0:159]
set yrange [-1.6:1.6]
set grid
set key top right
