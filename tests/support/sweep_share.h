// The long randomised sweeps (decoder differential runs, bit flips in a real installer) run
// every case natively and a share of them where each case costs more: the 32-bit build runs
// under qemu-i386, five to ten times slower, and sets KSRN_SWEEP_DIVISOR (4: a quarter of the
// cases, the first ones, so a failure seen there has the same seed natively).
#ifndef KSRN_TESTS_SUPPORT_SWEEP_SHARE_H
#define KSRN_TESTS_SUPPORT_SWEEP_SHARE_H

#ifndef KSRN_SWEEP_DIVISOR
#define KSRN_SWEEP_DIVISOR 1
#endif

namespace testsupport {

constexpr int SweepCases(int all) { return (all + KSRN_SWEEP_DIVISOR - 1) / KSRN_SWEEP_DIVISOR; }

}  // namespace testsupport

#endif
