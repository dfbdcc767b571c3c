// Traditional PKWARE decryption and passwords.
#include "pelko.h"

void init_keys(const char *) {}
void update_keys(int) {}
int decrypt_byte() { return 0; }
int decrypt(const char *) { return 1; }
int PelkoPassword(Globals *, int *, char *, int, const char *, const char *) { return 5; }
