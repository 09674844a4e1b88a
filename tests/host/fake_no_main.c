/* A shared library that is no module of this format: it exports no `main`. */
int levelscopeFakeAnswer(void);
int levelscopeFakeAnswer(void) { return 42; }
