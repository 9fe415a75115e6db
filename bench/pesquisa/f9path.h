#pragma once
// The whole F9 path of the neighbourhood lookup, timed part by part and
// printed as a table; returns non-zero when it could not run. onlyRows: the
// one size to run (0: every size).
int runF9Path(int repetitions, int onlyRows = 0);
