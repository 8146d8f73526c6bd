#include "install_transaction.h"

// Placeholder while the transaction's steps are being written.
int32_t RunInstallTransaction(HWND) { return 163; }
