// Writes the sample disk image (temporary minimal form).
int main() { return 0; }
