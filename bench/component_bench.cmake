# component_bench: one cycle of a Kurvana instance loaded from Kurvana.so, next to the driver's
# setData for the same files; and an idle cycle.
kurvana_add_hosting_bench(component_bench)
