// The object that carries the test executables' precompiled header.
