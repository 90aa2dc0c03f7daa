# soak_bench: a million samples through eight ports of a Kurvana instance loaded from Kurvana.so,
# with the recording stand-in as a gnuplot that drops its input; rate and memory growth. Then
# through a port with a history: memory, and no sample lost at 1 kHz.
kurvana_add_hosting_bench(soak_bench)
