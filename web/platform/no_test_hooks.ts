// Release builds: no test hooks.
export {}
