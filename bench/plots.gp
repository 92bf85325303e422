# Plots of one end-to-end run:
#   gnuplot -e "dir='bench/results'; label='linux'; columns=6; receivers='module bare'" bench/plots.gp
# columns: the columns of delivered_LABEL.dat (the offered rate, then one per receiver, named in its first
# line); receivers: those with a latency distribution (latency_LABEL_RECEIVER.dat).
set terminal pngcairo size 900,560 font ",11"
set datafile separator whitespace
set grid
set key top left

set output sprintf("%s/delivered_%s.png", dir, label)
set title sprintf("Delivered vs offered rate (%s, medians; module: frames in records after Load)", label)
set xlabel "offered, frames/s"
set ylabel "delivered, frames/s"
plot sprintf("%s/delivered_%s.dat", dir, label) using 1:1 with lines dashtype 2 lc rgb "gray" title "offered", \
     for [i=2:columns] "" using 1:i with linespoints lw 2 title columnheader(i)

set output sprintf("%s/latency_%s.png", dir, label)
set title sprintf("Latency distribution (%s): bare one-way (send to receive) beside module send-to-Load", label)
set xlabel "latency, us (log)"
set ylabel "fraction of samples at or below"
set logscale x
set key bottom right
set yrange [0:1]
plot for [r in receivers] sprintf("%s/latency_%s_%s.dat", dir, label, r) using 1:2 with lines lw 2 title r

floodfile = sprintf("%s/flood_%s.dat", dir, label)
if (system(sprintf("test -s '%s' && echo 1 || echo 0", floodfile)) + 0 == 1) {
    set output sprintf("%s/flood_%s.png", dir, label)
    set title sprintf("Flood (%s): frames delivered per second while the senders ran (median, range of the repetitions)", label)
    unset logscale x
    set autoscale
    set yrange [0:*]
    set xlabel "receiver"
    set ylabel "delivered, frames/s"
    set style fill solid 0.5
    set boxwidth 0.6
    unset key
    plot floodfile using 0:2:xtic(1) with boxes, "" using 0:2:3:4 with yerrorbars lc rgb "black" pt 0
}
