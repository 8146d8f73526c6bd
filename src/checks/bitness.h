// Whether this process runs under 64-bit emulation (a 32-bit program on
// 64-bit Windows). IsWow64Process is looked up at run time: older systems
// lack it, and there the answer is no.
#pragma once

bool BitnessIsWow64();
