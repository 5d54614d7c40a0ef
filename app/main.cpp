/*
 * Entry point: the whole run, and its exit code, come from Brimlet().
 */
#include "app/Brimlet.h"

int main() {
    return Brimlet();
}
