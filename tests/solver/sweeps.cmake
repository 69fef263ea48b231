# Fast relaxation sweeps against their literal transcription.
sweep_test(sweeps_test SOURCES sweeps_test.cpp LIBS usable_cpus Threads::Threads)
