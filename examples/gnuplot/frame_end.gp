# frame_end.gp: loaded by Kurvana's periodic command after each plot of the examples: in
# PNG mode (see frame_begin.gp) it completes the frame and puts it in place.
if (kv_png) {
    set output
    system sprintf("mv -f '%s.part' '%s'", kv_file, kv_file)
}
