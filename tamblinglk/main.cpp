// main.cpp: the console entry point of Tamblin Glk.

int main(void) { return 0; }
