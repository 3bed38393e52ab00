// The headless backend (in progress).
