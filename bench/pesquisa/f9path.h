#pragma once
// The whole F9 path of the neighbourhood lookup, timed part by part and
// printed as a table; returns non-zero when it could not run.
int runF9Path(int repetitions);
