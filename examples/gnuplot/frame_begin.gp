# frame_begin.gp: loaded by Kurvana's periodic command before each plot of the examples.
#
# With a display the plot goes to the X11 window that Kurvana opened. Without one (DISPLAY
# unset or empty) it goes into a PNG file instead, rewritten at every frame: $KURVANA_PNG
# when set, else build/kurvana-plot.png below the working directory when build/ exists,
# else kurvana-plot.png in it. The terminal is chosen on the first frame, before anything
# is drawn. The picture's path is relative to the working directory, where the data files are.
# When the host serves a live view in a browser (rtcd's web.address; it sets $KURVANA_WEB) and
# there is no display, the view is the output: no PNG, and the terminal stays Kurvana's own.
if (!exists("kv_png")) {
    kv_web = strlen(system('printf %s "$KURVANA_WEB"')) > 0
    kv_png = strlen(system('printf %s "$DISPLAY"')) == 0 && !kv_web
    unset mouse
    if (kv_web && !kv_png && strlen(system('printf %s "$DISPLAY"')) == 0) {
        print "Kurvana examples: no display; the live plot is in the browser, on http://" . system('printf %s "$KURVANA_WEB"') . "/"
    } else { if (kv_png) {
        kv_file = system('if [ -n "$KURVANA_PNG" ]; then printf %s "$KURVANA_PNG"; elif [ -d build ]; then printf %s "$PWD/build/kurvana-plot.png"; else printf %s "$PWD/kurvana-plot.png"; fi')
        set terminal pngcairo size 800,480
        print "Kurvana examples: no display (DISPLAY is not set); the live plot is rewritten into " . kv_file
    } else {
        # Without noraise the window would jump to the front at every frame.
        set terminal x11 noraise
    } }
}
if (kv_png) {
    # Drawn into a side file and renamed when complete (frame_end.gp), so that a viewer
    # never catches a half-written picture.
    set output kv_file . ".part"
}
