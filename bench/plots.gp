# Plots of one end-to-end run: gnuplot -e "dir='bench/results'; label='linux'" bench/plots.gp
set terminal pngcairo size 900,560 font ",11"
set datafile separator whitespace
set grid
set key top left

set output sprintf("%s/delivered_%s.png", dir, label)
set title sprintf("Delivered vs offered rate (%s, medians)", label)
set xlabel "offered, frames/s"
set ylabel "delivered, frames/s"
plot sprintf("%s/delivered_%s.dat", dir, label) using 1:1 with lines dashtype 2 lc rgb "gray" title "offered", \
     "" using 1:3 with linespoints lw 2 title "bare receiver", \
     "" using 1:2 with linespoints lw 2 title "module (frames in records after Load)"

set output sprintf("%s/latency_%s.png", dir, label)
set title sprintf("Latency distribution (%s): bare one-way beside module send-to-Load", label)
set xlabel "latency, us (log)"
set ylabel "fraction of samples at or below"
set logscale x
set key bottom right
set yrange [0:1]
plot sprintf("%s/latency_%s_bare.dat", dir, label) using 1:2 with lines lw 2 title "bare: send to recvfrom return", \
     sprintf("%s/latency_%s_module.dat", dir, label) using 1:2 with lines lw 2 title "module: send of the closing frame to Load return"
