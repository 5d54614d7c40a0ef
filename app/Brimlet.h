// The program's main block: the application and its three windows, from start to exit.
#pragma once

int Brimlet();
