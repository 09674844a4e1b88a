// Correctly rounded exp and log10 from IEEE-754 basic operations.
//
// Both functions work in two phases. The fast phase reduces the argument
// with a table and evaluates a polynomial in double-double arithmetic
// (pairs hi + lo, products made exact with Dekker's splitting, since a fused
// multiply-add may not exist and must not be synthesised by the compiler).
// Its relative error is bounded (below 2^-95 for log10, 2^-102 for exp, by
// the error analysis at each function, and held to that by the tests); if the
// interval around it that the bound allows holds no rounding boundary of the
// final double, rounding it gives the correctly rounded value. Otherwise
// (about once in 2^36 random arguments or more rarely, more often only for
// arguments built to sit on such a boundary)
// the accurate phase recomputes the value in 256-bit fixed point with plain
// integer arithmetic, far beyond the precision any double argument needs to
// be rounded correctly, and rounds that.
//
// Only +, -, *, /, comparisons and integer and bit operations are used, and
// every operation is written in the order it must be evaluated: no long
// double, no library transcendental, and nothing that may be contracted or
// reassociated.
#include "meter/exact_math.h"

#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__FAST_MATH__)
#error "exact_math.cpp relies on exact IEEE-754 semantics; do not build it with -ffast-math"
#endif

// The exact products below fall apart if a*b + c is fused into one rounding.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

// The double-double helpers are tiny and on the per-sample path; a call per
// helper would cost more than the arithmetic in it.
#if defined(__GNUC__)
#define LEVELSCOPE_ALWAYS_INLINE inline __attribute__((always_inline))
#define LEVELSCOPE_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define LEVELSCOPE_ALWAYS_INLINE __forceinline
#define LEVELSCOPE_NOINLINE __declspec(noinline)
#else
#define LEVELSCOPE_ALWAYS_INLINE inline
#define LEVELSCOPE_NOINLINE
#endif

namespace levelscope {
namespace {

struct DD {
    double hi;
    double lo;
};

// One table row of the log reduction: m * c is close to 1, t = -log10(c)
// (or -log10(2c) where the exponent is bumped, see log10Fast).
struct LogEntry {
    double c;
    double tHi;
    double tLo;
};

// 256-bit two's complement fixed point, value = integer / 2^224, limbs
// little-endian. 32 integer bits are far more than the accurate phase needs.
constexpr int kLimbs = 8;
constexpr int kFracBits = 224;
struct Fixed {
    uint32_t w[kLimbs];
};

// The tables and constants below were generated once with MPFR by
// tools/gen_exact_math_tables.cpp and pasted here verbatim; change the
// generator and paste its new output rather than editing them by hand.
// ---- generated tables: tools/gen_exact_math_tables.cpp ----
constexpr double kExpScale = 0x1.71547652b82fep+8;  // 256 / ln 2
constexpr double kExpStep1 = 0x1.62e42fef8p-9;  // ln 2 / 256 in three parts
constexpr double kExpStep2 = 0x1.1cf79abc8p-44;
constexpr double kExpStep3 = 0x1.e3b39803f2f6bp-80;
constexpr double kLog10Of2Part1 = 0x1.34413509f78p-2;  // log10(2) in three parts
constexpr double kLog10Of2Part2 = 0x1.fef311f12bp-46;
constexpr double kLog10Of2Part3 = 0x1.ac0b7c917826bp-89;
constexpr DD kInvLn10 = {0x1.bcb7b1526e50ep-2, 0x1.95355baaafad3p-57};
// exp: 1/n!
constexpr DD kExpC3 = {0x1.5555555555555p-3, 0x1.5555555555555p-57};
constexpr DD kExpC4 = {0x1.5555555555555p-5, 0x1.5555555555555p-59};
constexpr double kExpC5 = 0x1.1111111111111p-7;
constexpr double kExpC6 = 0x1.6c16c16c16c17p-10;
constexpr double kExpC7 = 0x1.a01a01a01a01ap-13;
constexpr double kExpC8 = 0x1.a01a01a01a01ap-16;
// log10(1 + r): (-1)^(n+1) / (n ln 10); n = 1, 2, 4 are kInvLn10 times 1, -1/2, -1/4
constexpr DD kLog10C3 = {0x1.287a7636f435fp-3, -0x1.9c871838e0373p-58};
constexpr DD kLog10C5 = {0x1.63c62775250d8p-4, 0x1.442aafbbbfbdcp-59};
constexpr double kLog10C6 = -0x1.287a7636f435fp-4;
constexpr double kLog10C7 = 0x1.fc3fa615105c7p-5;
constexpr double kLog10C8 = -0x1.bcb7b1526e50ep-5;
constexpr double kLog10C9 = 0x1.8b4df2f3f047ep-5;
constexpr double kLog10C10 = -0x1.63c62775250d8p-5;
constexpr double kLog10C11 = 0x1.436e526a7ec67p-5;
constexpr Fixed kFixedLn2 = {{0x8a0d175cu, 0x7298b62du, 0x40f34326u, 0x03f2f6afu, 0xc9e3b398u, 0xd1cf79abu, 0xb17217f7u, 0x00000000u}};
constexpr Fixed kFixedInvLn10 = {{0x1d1f96a2u, 0x22e4d101u, 0x1f71a301u, 0xd699ee19u, 0x9aadd557u, 0x9b9438cau, 0x6f2dec54u, 0x00000000u}};
// 2^(j/256) as hi + lo
constexpr DD kExpTable[256] = {
    {0x1p+0, 0x0p+0},
    {0x1.00b1afa5abcbfp+0, -0x1.4f6b2a7609f71p-55},
    {0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54},
    {0x1.02168143b0281p+0, -0x1.2bf310fc54eb6p-55},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.037d42e11bbccp+0, 0x1.56811eeade11ap-57},
    {0x1.04315e86e7f85p+0, -0x1.0a31c1977c96ep-54},
    {0x1.04e5f72f654b1p+0, 0x1.4c3793aa0d08dp-55},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0650a0e3c1f89p+0, -0x1.5cb7b5799c397p-54},
    {0x1.0706b29ddf6dep+0, -0x1.c91dfe2b13c27p-55},
    {0x1.07bd42b72a836p+0, 0x1.32334544587p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.092bdf66607ep+0, -0x1.68063800a3fd1p-54},
    {0x1.09e3ecac6f383p+0, 0x1.1487818316136p-54},
    {0x1.0a9c79b1f3919p+0, 0x1.5d16c873d1d38p-55},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0c0f145e46c85p+0, 0x1.4f98906d21cefp-54},
    {0x1.0cc922b7247f7p+0, 0x1.01edc16e24f71p-54},
    {0x1.0d83b23395decp+0, -0x1.bc14de43f316ap-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.0efa55fdfa9c5p+0, -0x1.49db9bc54021bp-54},
    {0x1.0fb66affed31bp+0, -0x1.b9bedc44ebd7bp-57},
    {0x1.1073028d7233ep+0, 0x1.d46eb1692fdd5p-55},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.11edbab5e2ab6p+0, -0x1.ca454f703fb72p-54},
    {0x1.12abdc06c31ccp+0, -0x1.1b514b36ca5c7p-58},
    {0x1.136a814f204abp+0, -0x1.7108fba48dcfp-57},
    {0x1.1429aaea92dep+0, -0x1.32fbf9af1369ep-54},
    {0x1.14e95934f312ep+0, -0x1.b91e839bf44abp-55},
    {0x1.15a98c8a58e51p+0, 0x1.2406ab9eeab0ap-55},
    {0x1.166a45471c3c2p+0, 0x1.8f23b82ea1a32p-58},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.17ed48695bbcp+0, 0x1.09e3fe2ac5a64p-56},
    {0x1.18af9388c8deap+0, -0x1.11023d1970f6cp-54},
    {0x1.1972658375d2fp+0, 0x1.4aadd85f17e08p-54},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1af99f8138a1cp+0, 0x1.7bf85a4b6928p-54},
    {0x1.1bbe084045cd4p+0, -0x1.95386352ef607p-54},
    {0x1.1c82f95281c6bp+0, 0x1.009778010f8c9p-54},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.1e0e75eb44027p+0, -0x1.6fdd8088cb6dep-54},
    {0x1.1ed5022fcd91dp+0, -0x1.1df98027bb78cp-54},
    {0x1.1f9c18438ce4dp+0, -0x1.bf524a097af5cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.212be3578a819p+0, 0x1.3592d2cfcaac9p-54},
    {0x1.21f49917ddc96p+0, 0x1.2a97e9494a5eep-55},
    {0x1.22bdda27912d1p+0, 0x1.d34fb5577d69fp-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.2451ffb82140ap+0, 0x1.acfcc911ca996p-55},
    {0x1.251ce4fb2a63fp+0, 0x1.ac155bef4f4a4p-55},
    {0x1.25e85711ece75p+0, 0x1.3e1a24ac31b2cp-54},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.2780e341ddf29p+0, 0x1.e067c05f9e76cp-54},
    {0x1.284dfe1f56381p+0, -0x1.a4c3a8c3f0d7ep-54},
    {0x1.291ba7591bb7p+0, -0x1.2cc7228401cbdp-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2ab8a66d10f13p+0, -0x1.95743191690a7p-54},
    {0x1.2b87fd0dad99p+0, -0x1.10adcd6381aa4p-59},
    {0x1.2c57e39771b2fp+0, -0x1.50145a6eb5124p-54},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.2df961f641589p+0, 0x1.d16cffbbce198p-54},
    {0x1.2ecafa93e2f56p+0, 0x1.1ca0f45d52383p-56},
    {0x1.2f9d24abd886bp+0, -0x1.53c55532bda93p-57},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.31432edeeb2fdp+0, 0x1.959a3f3f3fcd1p-55},
    {0x1.32170fc4cd831p+0, 0x1.a9ce78e18047cp-55},
    {0x1.32eb83ba8ea32p+0, -0x1.c45e83cb4f318p-54},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.3496266e3fa2dp+0, -0x1.35a75930881a4p-55},
    {0x1.356c55f929ff1p+0, -0x1.b5cee5c4e4628p-55},
    {0x1.36431a2de883bp+0, -0x1.c3144a06cb85ep-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.37f26231e754ap+0, -0x1.9f5ca9eceb23cp-54},
    {0x1.38cae6d05d866p+0, -0x1.e958d3c9904bdp-54},
    {0x1.39a401b7140efp+0, -0x1.9a9a5fc8e2934p-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3b57fbfec6cf4p+0, 0x1.54c66e26fff18p-54},
    {0x1.3c32dc313a8e5p+0, -0x1.efff8375d29c3p-54},
    {0x1.3d0e544ede173p+0, 0x1.fe8d08c284c71p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.3ec70df1c5175p+0, -0x1.af6637b8c9bcap-55},
    {0x1.3fa4504ac801cp+0, -0x1.7d023f956f9f3p-54},
    {0x1.40822c367a024p+0, 0x1.bddf8b6f4d048p-55},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.423fb2709468ap+0, -0x1.8462dc0b314ddp-54},
    {0x1.431f5d950a897p+0, -0x1.1c7dde35f7999p-55},
    {0x1.43ffa3f84b9d4p+0, 0x1.880be9704c003p-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80dp-59},
    {0x1.45c2042a7d232p+0, -0x1.8641982fb1f8ep-57},
    {0x1.46a41ed1d0057p+0, 0x1.c944bd1648a76p-54},
    {0x1.4786d668b3237p+0, -0x1.c20f0ed445733p-54},
    {0x1.486a2b5c13cdp+0, 0x1.3c1a3b69062fp-56},
    {0x1.494e1e192aed2p+0, -0x1.3b2895e499eap-55},
    {0x1.4a32af0d7d3dep+0, 0x1.9cb62f3d1be56p-54},
    {0x1.4b17dea6db7d7p+0, -0x1.125b87f2897fp-55},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4ce41b817c114p+0, 0x1.05e29690abd5dp-54},
    {0x1.4dcb299fddd0dp+0, 0x1.8ecdbbc6a7833p-54},
    {0x1.4eb2d81d8abffp+0, -0x1.5257d2e5d7a52p-54},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.508417f4531eep+0, 0x1.a249b49b7465fp-56},
    {0x1.516daa2cf6642p+0, -0x1.f768569bd93efp-55},
    {0x1.5257de83f4eefp+0, -0x1.c998d43efef71p-56},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.542e2f4f6ad27p+0, 0x1.7926d192d5f7ep-55},
    {0x1.551a4ca5d920fp+0, -0x1.d689cefede59bp-55},
    {0x1.56070dde910d2p+0, -0x1.0fb6e168eebfp-54},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.57e27dbe2c4cfp+0, -0x1.0b98c8a57b9c4p-54},
    {0x1.58d12d497c7fdp+0, 0x1.295e15b9a1de8p-55},
    {0x1.59c0827ff07ccp+0, -0x1.7e2cee467e60fp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5ba11fba87a03p+0, -0x1.b77a14c233e1ap-54},
    {0x1.5c9268a5946b7p+0, 0x1.c4b1b816986a2p-60},
    {0x1.5d84590998b93p+0, -0x1.cd6a7a8b45643p-54},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.5f6a320dceb71p+0, -0x1.9eadde3cdcf92p-55},
    {0x1.605e1b976dc09p+0, -0x1.3e2429b56de47p-54},
    {0x1.6152ae6cdf6f4p+0, 0x1.e4b3e4ab84c27p-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.633dd1d1929fdp+0, 0x1.84710beb964e5p-54},
    {0x1.6434634ccc32p+0, -0x1.c483c759d8933p-55},
    {0x1.652b9febc8fb7p+0, -0x1.ae3d5c9a73e09p-54},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.671c1c70833f6p+0, -0x1.e8732586c6134p-55},
    {0x1.68155d44ca973p+0, 0x1.038ae44f73e65p-57},
    {0x1.690f4b19e9538p+0, 0x1.804bd9aeb445dp-55},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6b052fa75173ep+0, 0x1.a38f52c9a9d0ep-56},
    {0x1.6c012750bdabfp+0, -0x1.2895667ff0b0dp-56},
    {0x1.6cfdcddd47645p+0, 0x1.c7aa9b6f17309p-54},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.6ef9298593ae5p+0, -0x1.0b9749e1ac8b2p-54},
    {0x1.6ff7df9519484p+0, -0x1.83c0f25860ef6p-55},
    {0x1.70f7466f42e87p+0, 0x1.9d644d45aa65fp-58},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.72f8286ead08ap+0, -0x1.20aa02cd62c72p-54},
    {0x1.73f9a48a58174p+0, -0x1.0a8d96c65d53cp-54},
    {0x1.74fbd35d7cbfdp+0, 0x1.047fd618a6e1cp-54},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.77024b1ab6e09p+0, 0x1.b7877169147f8p-54},
    {0x1.780694fde5d3fp+0, 0x1.866b80a02162dp-54},
    {0x1.790b938ac1cf6p+0, 0x1.349a862aadd3ep-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7b17b0976cfdbp+0, -0x1.bebb58468dc88p-54},
    {0x1.7c1ed0130c132p+0, 0x1.f124cd1164dd6p-54},
    {0x1.7d26a62ff86fp+0, 0x1.1bddbfb72b8b4p-54},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.7f3878491c491p+0, -0x1.07f11cf9311aep-55},
    {0x1.80427543e1a12p+0, -0x1.27c86626d972bp-54},
    {0x1.814d2add106d9p+0, 0x1.464370d151d4dp-54},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8364c1eb941f7p+0, 0x1.99b9a31df2bd5p-54},
    {0x1.8471a4623c7adp+0, -0x1.8d684a341cdfbp-55},
    {0x1.857f4179f5b21p+0, -0x1.ba748f8b216dp-58},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.879cad931a436p+0, 0x1.5d2d7d2db47bdp-55},
    {0x1.88ac7d98a6699p+0, 0x1.994c2f37cb53ap-54},
    {0x1.89bd0a478580fp+0, 0x1.d53954475202bp-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8be05bad61778p+0, 0x1.ecb5efc43446ep-54},
    {0x1.8cf3216b5448cp+0, -0x1.0d55e32e9e3aap-56},
    {0x1.8e06a5e0866d9p+0, -0x1.7114a6fc9b2e6p-54},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.902fed0282c8ap+0, 0x1.592ca85fe3fd2p-54},
    {0x1.9145b0b91ffc6p+0, -0x1.dd6792e582524p-54},
    {0x1.925c353aa2fe2p+0, -0x1.3455fa639db7fp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.948b82b5f98e5p+0, -0x1.dc3d6797d2d99p-55},
    {0x1.95a44cbc8520fp+0, -0x1.64b7c96a5f039p-56},
    {0x1.96bdd9a7670b3p+0, -0x1.ba5967f19c896p-58},
    {0x1.97d829fde4e5p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.98f33e47a22a2p+0, 0x1.cabdaa24c78edp-56},
    {0x1.9a0f170ca07bap+0, -0x1.173bd91cee632p-54},
    {0x1.9b2bb4d53fe0dp+0, -0x1.dd84e4df6d518p-54},
    {0x1.9c49182a3f09p+0, 0x1.c7c46b071f2bep-56},
    {0x1.9d674194bb8d5p+0, -0x1.516bea3dd8233p-54},
    {0x1.9e86319e32323p+0, 0x1.824ca78e64c6ep-56},
    {0x1.9fa5e8d07f29ep+0, -0x1.4a9ceaaf1facep-55},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a1e7aed8eb8bbp+0, 0x1.c6618ee8be70ep-54},
    {0x1.a309bec4a2d33p+0, 0x1.6305c7ddc36abp-54},
    {0x1.a42c980460ad8p+0, -0x1.aa780589fb12p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a674a8af46052p+0, 0x1.50f5630670366p-57},
    {0x1.a799e1330b358p+0, 0x1.bcb7ecac563c7p-54},
    {0x1.a8bfe53c12e59p+0, -0x1.4f867b2ba15a9p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ab0e521356ebap+0, 0x1.89c31dae94545p-55},
    {0x1.ac36bbfd3f37ap+0, -0x1.f9234cae76cdp-55},
    {0x1.ad5ff3a3c2774p+0, 0x1.7ef3bb6b1b8e5p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.afb4ce622f2ffp+0, -0x1.4b2fc0f315ecdp-54},
    {0x1.b0e07298db666p+0, -0x1.bdef54c80e425p-54},
    {0x1.b20ce6c9a8952p+0, 0x1.4dd024a0756ccp-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b468415b749b1p+0, -0x1.f763de9df7c9p-56},
    {0x1.b59728de5593ap+0, -0x1.c71dfbbba6de3p-54},
    {0x1.b6c6e29f1c52ap+0, 0x1.2a8f352883f6ep-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.b928cf22749e4p+0, -0x1.b721654cb65c6p-54},
    {0x1.ba5b030a1064ap+0, -0x1.efcd30e54292ep-54},
    {0x1.bb8e0b79a6f1fp+0, -0x1.f52d1c9696205p-60},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.bdf69c3f3a207p+0, -0x1.c262360ea5b52p-60},
    {0x1.bf2c25bd71e09p+0, -0x1.efdca3f6b9c73p-54},
    {0x1.c06286141b33dp+0, -0x1.d8a5aa1fbca34p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c2d1cd9fa652cp+0, -0x1.6e51617c8a5d7p-54},
    {0x1.c40ab5fffd07ap+0, 0x1.b4537e083c60ap-54},
    {0x1.c544778fafb22p+0, 0x1.12f072493b5afp-54},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.c7ba88988c933p+0, -0x1.e76bbbe255559p-55},
    {0x1.c8f6d9406e7b5p+0, 0x1.1acbc48805c44p-56},
    {0x1.ca3405751c4dbp+0, -0x1.7f2bed10d08f5p-55},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.ccb0f2e6d1675p+0, -0x1.d220f86009093p-56},
    {0x1.cdf0b555dc3fap+0, -0x1.dd83b53829d72p-55},
    {0x1.cf3155b5bab74p+0, -0x1.a08e9b86dff57p-54},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d1b532b08c968p+0, 0x1.55636219a36eep-54},
    {0x1.d2f87080d89f2p+0, -0x1.d487b719d8578p-54},
    {0x1.d43c8eacaa1d6p+0, 0x1.3db53bf5a1614p-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.d6c76e862e6d3p+0, 0x1.fe87a4a8165ap-58},
    {0x1.d80e316c98398p+0, -0x1.11ec18beddfe8p-54},
    {0x1.d955d71ff6075p+0, 0x1.a052dbb9af6bep-54},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dbe7cd63a8315p+0, -0x1.b76f1926b8be4p-54},
    {0x1.dd321f301b46p+0, 0x1.2da5778f018c3p-54},
    {0x1.de7d5641c0658p+0, -0x1.ca5528e79ba8fp-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e11676b197d17p+0, -0x1.2b529bd5c7f44p-56},
    {0x1.e264614f5a129p+0, -0x1.7b627817a1496p-54},
    {0x1.e3b333b16ee12p+0, -0x1.9f4a431fdc68bp-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.e653924676d76p+0, -0x1.63ff87522b735p-55},
    {0x1.e7a51fbc74c83p+0, 0x1.2d522ca0c8de2p-54},
    {0x1.e8f7977cdb74p+0, -0x1.1089480b054b1p-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.eb9f4867cca6ep+0, 0x1.4832f2293e4f2p-54},
    {0x1.ecf482d8e67f1p+0, -0x1.c93f3b411ad8cp-54},
    {0x1.ee4aaa218851p+0, 0x1.1c68da487568dp-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6bp-54},
    {0x1.f0f9c1cb6412ap+0, -0x1.3220065181d45p-54},
    {0x1.f252b376bba97p+0, 0x1.3a1a5bf0d8e43p-54},
    {0x1.f3ac948dd7274p+0, -0x1.95a5a3ed837dep-56},
    {0x1.f50765b6e454p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.f6632798844f8p+0, 0x1.fa37b3539343ep-54},
    {0x1.f7bfdad9cbe14p+0, -0x1.dbb12d006350ap-54},
    {0x1.f91d802243c89p+0, -0x1.12ea8a779f689p-57},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
    {0x1.fbdba3692d514p+0, -0x1.9677315098eb6p-56},
    {0x1.fd3c22b8f71f1p+0, 0x1.2eb74966579e7p-57},
    {0x1.fe9d96b2a23d9p+0, 0x1.4a6037442fde3p-56},
};
// Index i covers m in [1 + (i - 1/2)/256, 1 + (i + 1/2)/256) within [1, 2).
// c ~ 1/m with at most 20 bits, T = -log10(c), or -log10(2c) from index 106 on.
constexpr LogEntry kLogTable[257] = {
    {0x1p+0, 0x0p+0, 0x0p+0},
    {0x1.fep-1, 0x1.bd96a1d7d9cbcp-10, 0x1.468f6c475cc38p-65},
    {0x1.fcp-1, 0x1.be76bd77b4fc3p-9, 0x1.ad96bce53f818p-66},
    {0x1.fap-1, 0x1.4f8205235102dp-8, -0x1.a8fc8e6f1cac2p-62},
    {0x1.f8p-1, 0x1.c03a80ae5e054p-8, -0x1.f4ab82393c268p-62},
    {0x1.f6p-1, 0x1.18b2dc8d2bb91p-7, -0x1.bcae68eaf213fp-63},
    {0x1.f4p-1, 0x1.51824c7587ebp-7, -0x1.4c944fe8f1a45p-62},
    {0x1.f2p-1, 0x1.8a8c06bb1d2f4p-7, 0x1.f758cf20ab67dp-65},
    {0x1.f08p-1, 0x1.b579db6dec358p-7, 0x1.3fdf66009b2fdp-61},
    {0x1.efp-1, 0x1.e088f0b004827p-7, -0x1.e607eb2a3908bp-62},
    {0x1.edp-1, 0x1.0d133abfc3f1bp-6, -0x1.bda9c038e3dccp-60},
    {0x1.ebp-1, 0x1.29fff7b8ca79dp-6, 0x1.6210c78e102c6p-61},
    {0x1.e9p-1, 0x1.470aede96e7f2p-6, -0x1.fcdb87b8bc64dp-62},
    {0x1.e7p-1, 0x1.64345cbd3a491p-6, -0x1.82e7594f180b4p-60},
    {0x1.e58p-1, 0x1.7a27959ec91aap-6, -0x1.696087a31a6d4p-61},
    {0x1.e4p-1, 0x1.902c31d62a843p-6, 0x1.d5af81a520735p-60},
    {0x1.e2p-1, 0x1.ada2e8e3e546fp-6, 0x1.19e6e701995fdp-60},
    {0x1.ep-1, 0x1.cb38fccd8bfdbp-6, 0x1.a5aca518d962ep-60},
    {0x1.dep-1, 0x1.e8eeb09f2f6cbp-6, -0x1.90eef0812d3efp-60},
    {0x1.ddp-1, 0x1.f7d57badb4ee8p-6, -0x1.9dc1111e3b44cp-61},
    {0x1.dbp-1, 0x1.0add8f759cd95p-5, 0x1.4424000282546p-60},
    {0x1.d9p-1, 0x1.19e086b3b8333p-5, 0x1.60fea21f201b9p-59},
    {0x1.d78p-1, 0x1.252d6de1564c1p-5, -0x1.a8511f55c9301p-59},
    {0x1.d6p-1, 0x1.30838cdc2fbfdp-5, -0x1.2f7a1b585d96fp-63},
    {0x1.d4p-1, 0x1.3faf7c663060ep-5, -0x1.9d0e7e0ac0ee2p-59},
    {0x1.d28p-1, 0x1.4b1b588129203p-5, -0x1.e094fa20676e8p-59},
    {0x1.d1p-1, 0x1.56909f44a72fep-5, -0x1.20d44f3d6bd97p-60},
    {0x1.cfp-1, 0x1.65e6692547c4ep-5, 0x1.856c063a9d0bcp-59},
    {0x1.cd8p-1, 0x1.7171e59efcb5fp-5, -0x1.cb8061564980ap-59},
    {0x1.ccp-1, 0x1.7d070145f4fd7p-5, 0x1.2d4e10b03cee8p-59},
    {0x1.cap-1, 0x1.8c878eeb05074p-5, 0x1.38ba93c4a0776p-59},
    {0x1.c9p-1, 0x1.944e56a0d345p-5, -0x1.76df54932f73ep-59},
    {0x1.c7p-1, 0x1.a3e9002c711d2p-5, 0x1.5f23434e17d46p-59},
    {0x1.c58p-1, 0x1.afa88992aea19p-5, 0x1.252b94153f5d1p-61},
    {0x1.c4p-1, 0x1.bb7209d1e24e5p-5, 0x1.4af56a02aee6fp-59},
    {0x1.c28p-1, 0x1.c74591df72456p-5, -0x1.564bf0d9cc61cp-60},
    {0x1.c1p-1, 0x1.d32332dc34dbdp-5, 0x1.b7f1b2883e205p-59},
    {0x1.bfp-1, 0x1.e30531c76c34ap-5, 0x1.32de632195123p-60},
    {0x1.bep-1, 0x1.eafd05035bd3bp-5, 0x1.2d38dc40c4fe1p-60},
    {0x1.bcp-1, 0x1.fafa6d397efdbp-5, 0x1.62f731cfeb27bp-61},
    {0x1.bbp-1, 0x1.0180066492817p-4, 0x1.bf9d17f86ca55p-59},
    {0x1.b9p-1, 0x1.098c9ec61b3ffp-4, 0x1.466dc013d46a9p-58},
    {0x1.b8p-1, 0x1.0d966cc6500fap-4, -0x1.195d4e57a7a13p-58},
    {0x1.b6p-1, 0x1.15b11a094a1aap-4, -0x1.6a232c37f20c5p-58},
    {0x1.b5p-1, 0x1.19c1fecf17eep-4, 0x1.f8f29aae9c4d3p-59},
    {0x1.b38p-1, 0x1.1fdfcf7839804p-4, -0x1.c0edf108fa028p-58},
    {0x1.b2p-1, 0x1.2603072a25f82p-4, 0x1.68307643adbbcp-59},
    {0x1.b08p-1, 0x1.2c2baf78817b7p-4, -0x1.1cfdbbb60d5a5p-58},
    {0x1.afp-1, 0x1.3259d2107db54p-4, 0x1.d2b999f265be1p-58},
    {0x1.aep-1, 0x1.367ba3aaa1883p-4, -0x1.de49ddb15fb04p-58},
    {0x1.acp-1, 0x1.3ec6ad5407868p-4, 0x1.c4c753d98645ap-58},
    {0x1.abp-1, 0x1.42efeb4b506e9p-4, -0x1.8fb6b118c310fp-58},
    {0x1.a98p-1, 0x1.4932780c56fe2p-4, 0x1.599ac54be5838p-58},
    {0x1.a8p-1, 0x1.4f7aad9bbcbafp-4, -0x1.5d69e39196f27p-59},
    {0x1.a7p-1, 0x1.53adfb462ce16p-4, 0x1.bc478d6071bep-59},
    {0x1.a58p-1, 0x1.59ffb662b815cp-4, -0x1.975d7967143ddp-59},
    {0x1.a4p-1, 0x1.605735ee985f1p-4, -0x1.86e2f4130bd29p-61},
    {0x1.a3p-1, 0x1.6494c46ac6e4dp-4, 0x1.ad1738d96af06p-58},
    {0x1.a18p-1, 0x1.6af5f838cf654p-4, -0x1.6cfeeb47b16c8p-58},
    {0x1.ap-1, 0x1.715d0ce367afcp-4, -0x1.49840eaa6487bp-58},
    {0x1.9fp-1, 0x1.75a50ebb1624ap-4, 0x1.e4ba167ee73ddp-59},
    {0x1.9d8p-1, 0x1.7c1607b7d7e32p-4, 0x1.1ce21f26ee48fp-60},
    {0x1.9cp-1, 0x1.828cfed29a215p-4, -0x1.3f06091db645p-58},
    {0x1.9bp-1, 0x1.86dfa808d36ap-4, -0x1.376c04717405ep-58},
    {0x1.998p-1, 0x1.8d60b4ee4d901p-4, -0x1.a33b1b37e1286p-60},
    {0x1.98p-1, 0x1.93e7de0fc3e8p-4, -0x1.d0d01941798b6p-58},
    {0x1.97p-1, 0x1.9845642fac8fp-4, 0x1.a9966e9c1f6b1p-58},
    {0x1.96p-1, 0x1.9ca5aa1729f45p-4, -0x1.62d3ed69292bp-58},
    {0x1.948p-1, 0x1.a33b4222456f1p-4, 0x1.c0d19d5cd5d08p-58},
    {0x1.93p-1, 0x1.a9d71d5258484p-4, -0x1.f648977febad9p-59},
    {0x1.92p-1, 0x1.ae4285509950bp-4, 0x1.5ea40ecd9899p-58},
    {0x1.91p-1, 0x1.b2b0beb419adp-4, 0x1.5689de26b43ffp-59},
    {0x1.8f8p-1, 0x1.b95b654a78c87p-4, 0x1.7891d93b1a5e5p-59},
    {0x1.8e8p-1, 0x1.bdd0b9fd09a1p-4, -0x1.e8a822d7cb3e8p-59},
    {0x1.8dp-1, 0x1.c4861aab93a23p-4, -0x1.b6b51fca7a9a5p-58},
    {0x1.8cp-1, 0x1.c902a19e65111p-4, 0x1.ce424933542a9p-58},
    {0x1.8bp-1, 0x1.cd820ffd278f3p-4, -0x1.8f377e27bbe25p-58},
    {0x1.898p-1, 0x1.d446afb64c7e5p-4, 0x1.fec4153144874p-58},
    {0x1.888p-1, 0x1.d8cd71303bd26p-4, -0x1.3f77d50b7a65fp-59},
    {0x1.87p-1, 0x1.df9d1f7f5b674p-4, 0x1.5c6bc5d06e932p-58},
    {0x1.86p-1, 0x1.e42b4c16caaf3p-4, -0x1.e018e5642e2efp-58},
    {0x1.85p-1, 0x1.e8bc77271b97ap-4, -0x1.7240569ddebccp-58},
    {0x1.84p-1, 0x1.ed50a4a26eafcp-4, -0x1.0a89525f3e005p-61},
    {0x1.828p-1, 0x1.f4349618fa91ap-4, -0x1.e47c5e9722e4fp-58},
    {0x1.818p-1, 0x1.f8d05b16a6d47p-4, 0x1.4b456eef4d4afp-58},
    {0x1.808p-1, 0x1.fd6f308ce5b52p-4, -0x1.ff927bcae0b76p-64},
    {0x1.7fp-1, 0x1.02319c494f951p-3, 0x1.ef8dd8b73f78dp-59},
    {0x1.7ep-1, 0x1.0484e4942aa43p-3, 0x1.f318aa302171p-58},
    {0x1.7dp-1, 0x1.06d9bc53c2941p-3, -0x1.c8447816ecacbp-58},
    {0x1.7cp-1, 0x1.093025a19976cp-3, -0x1.a12a1c0cb3d7fp-57},
    {0x1.7bp-1, 0x1.0b88229b71227p-3, -0x1.09801174f88fdp-57},
    {0x1.7ap-1, 0x1.0de1b56356b04p-3, 0x1.5b619c844d28bp-57},
    {0x1.788p-1, 0x1.116b0f26b67bbp-3, -0x1.b7d7821b297cdp-58},
    {0x1.778p-1, 0x1.13c8a1e34f7ap-3, 0x1.6a825a2a2193ep-58},
    {0x1.768p-1, 0x1.1627d2079e731p-3, 0x1.153fe60877395p-57},
    {0x1.758p-1, 0x1.1888a1c995931p-3, -0x1.301ae9ac84ab1p-61},
    {0x1.748p-1, 0x1.1aeb1363b44c8p-3, 0x1.9d92f934cbc65p-57},
    {0x1.738p-1, 0x1.1d4f291513e01p-3, 0x1.77a775e63a53bp-58},
    {0x1.72p-1, 0x1.20e8624038fedp-3, -0x1.7299601268298p-57},
    {0x1.71p-1, 0x1.23509c1e6d937p-3, 0x1.ea54c137b0aeap-57},
    {0x1.7p-1, 0x1.25ba8215af7fcp-3, 0x1.0349d03e16325p-58},
    {0x1.6fp-1, 0x1.2826167a6bc9cp-3, 0x1.557d4cdeffe3fp-57},
    {0x1.6ep-1, 0x1.2a935ba5f1479p-3, -0x1.f613823fd2a19p-62},
    {0x1.6dp-1, 0x1.2d0253f67e4cbp-3, -0x1.3dda694b5fe22p-57},
    {0x1.6cp-1, 0x1.2f7301cf4e87bp-3, -0x1.c7972ce5f8b57p-59},
    {0x1.6bp-1, 0x1.31e56798a910ap-3, 0x1.4b79d1957630ap-58},
    {0x1.6ap-1, -0x1.3428e2540096dp-3, -0x1.db19f0230af8bp-58},
    {0x1.69p-1, -0x1.31b3055c47118p-3, -0x1.b420b9b202eddp-63},
    {0x1.68p-1, -0x1.2f3b691c5a001p-3, 0x1.072d03df862acp-57},
    {0x1.67p-1, -0x1.2cc20b1734279p-3, -0x1.62219537667a2p-57},
    {0x1.66p-1, -0x1.2a46e8ca7ba2ap-3, 0x1.aa8c8a1f1c5fbp-57},
    {0x1.65p-1, -0x1.27c9ffae729c1p-3, -0x1.386d677ad2eadp-59},
    {0x1.64p-1, -0x1.254b4d35e7d3cp-3, -0x1.d7958ffee72acp-59},
    {0x1.63p-1, -0x1.22cacece26eadp-3, 0x1.fb908b0ca4062p-57},
    {0x1.62p-1, -0x1.204881dee8777p-3, -0x1.54b04da9d7f6dp-57},
    {0x1.618p-1, -0x1.1f06ad2359abdp-3, -0x1.87da91365ff7fp-57},
    {0x1.608p-1, -0x1.1c81a57eff8fdp-3, 0x1.36e61b3c26204p-59},
    {0x1.5f8p-1, -0x1.19fac8bda7897p-3, 0x1.3e01c89c1d15cp-60},
    {0x1.5e8p-1, -0x1.1772143306dc6p-3, 0x1.1989e19961411p-58},
    {0x1.5d8p-1, -0x1.14e7852cf543p-3, -0x1.67cd84509d63cp-58},
    {0x1.5c8p-1, -0x1.125b18f35bb8ep-3, 0x1.035f2b52bb2cfp-59},
    {0x1.5b8p-1, -0x1.0fccccc823059p-3, -0x1.6cde22e1d247dp-58},
    {0x1.5bp-1, -0x1.0e84f1dadb526p-3, -0x1.574d5e4d23b1cp-57},
    {0x1.5ap-1, -0x1.0bf3d0937c41cp-3, -0x1.e17a06836db63p-58},
    {0x1.59p-1, -0x1.0960c8648e406p-3, -0x1.62350c9785c5fp-57},
    {0x1.58p-1, -0x1.06cbd67a6c3b6p-3, -0x1.5163143f60061p-57},
    {0x1.57p-1, -0x1.0434f7fb1f307p-3, 0x1.00052af97037fp-57},
    {0x1.56p-1, -0x1.019c2a064b486p-3, -0x1.c5e9d9a0e1fd9p-57},
    {0x1.558p-1, -0x1.004f0857edc5cp-3, 0x1.8966360097526p-58},
    {0x1.548p-1, -0x1.fb669b7fef1a8p-4, -0x1.c105d46d356e3p-58},
    {0x1.538p-1, -0x1.f62b38ca3a706p-4, 0x1.13483b382855fp-58},
    {0x1.528p-1, -0x1.f0ebe2a0125ebp-4, 0x1.6ff875916c9e6p-58},
    {0x1.52p-1, -0x1.ee4aba610f204p-4, -0x1.c427300821266p-58},
    {0x1.51p-1, -0x1.e9056bcb315e8p-4, 0x1.3cbb5a6ee659bp-58},
    {0x1.5p-1, -0x1.e3bc1ab0e19fep-4, -0x1.eab1529f83ac7p-59},
    {0x1.4fp-1, -0x1.de6ec0f392b05p-4, 0x1.1bf355bb72ca1p-58},
    {0x1.4e8p-1, -0x1.dbc68eea6915bp-4, 0x1.e07a2b120e78bp-59},
    {0x1.4d8p-1, -0x1.d6731ca08aeb9p-4, 0x1.33cafd45986b6p-63},
    {0x1.4c8p-1, -0x1.d11b92297632bp-4, 0x1.f2452d6aa8663p-58},
    {0x1.4cp-1, -0x1.ce6e41e463da5p-4, 0x1.6f0603909a181p-61},
    {0x1.4bp-1, -0x1.c910874e09f98p-4, -0x1.ae12046c1aaddp-58},
    {0x1.4ap-1, -0x1.c3aea4a5c6effp-4, 0x1.8b9190212e5bap-58},
    {0x1.498p-1, -0x1.c0fc2246d20f5p-4, 0x1.5b32b63f8cea9p-59},
    {0x1.488p-1, -0x1.bb93f762cce4fp-4, 0x1.3acbb240e3f08p-58},
    {0x1.478p-1, -0x1.b627942aeceddp-4, -0x1.4ec300fc9ba99p-60},
    {0x1.47p-1, -0x1.b36fcb5f8be8ap-4, 0x1.aa2aeaa7bc18dp-58},
    {0x1.46p-1, -0x1.adfd07416be07p-4, 0x1.448acb08c4bcap-63},
    {0x1.45p-1, -0x1.a885fa2d6151ep-4, 0x1.dd366189ac022p-58},
    {0x1.448p-1, -0x1.a5c8d62ae3decp-4, 0x1.a7adda1ce431p-59},
    {0x1.438p-1, -0x1.a04b4ef3b69d8p-4, -0x1.2778e65bb954ap-58},
    {0x1.43p-1, -0x1.9d8aea084aa9cp-4, 0x1.4945caae41546p-60},
    {0x1.42p-1, -0x1.9806d9414a209p-4, -0x1.c81cca3dd9b7bp-58},
    {0x1.41p-1, -0x1.927e64180f79p-4, 0x1.a6d8c9497109fp-60},
    {0x1.408p-1, -0x1.8fb881adf3713p-4, 0x1.37dd3fbb4ffa1p-58},
    {0x1.3f8p-1, -0x1.8a2968c438d41p-4, -0x1.213f525bbc28p-58},
    {0x1.3fp-1, -0x1.8760307d355abp-4, 0x1.666804e99aabcp-60},
    {0x1.3ep-1, -0x1.81ca63d05a44ap-4, 0x1.f639ecb00a83ap-58},
    {0x1.3d8p-1, -0x1.7efdcd9ca6d8fp-4, 0x1.f50aced6ed847p-58},
    {0x1.3c8p-1, -0x1.79613cefdc07dp-4, -0x1.738f0e6542972p-58},
    {0x1.3cp-1, -0x1.769140a2526fdp-4, 0x1.ac4c370ae3c1dp-58},
    {0x1.3bp-1, -0x1.70eddb7d7ea07p-4, -0x1.8bed80098b7d8p-58},
    {0x1.3a8p-1, -0x1.6e1a70cb0b99ap-4, 0x1.5ee5d5404f63fp-59},
    {0x1.398p-1, -0x1.68702679a980ap-4, -0x1.d3855bf43e9f7p-63},
    {0x1.39p-1, -0x1.659944f8ba02dp-4, 0x1.9d9c8eaf885p-58},
    {0x1.38p-1, -0x1.5fe80488af4fdp-4, 0x1.5b6acfce71752p-58},
    {0x1.378p-1, -0x1.5d0da3b09a47ep-4, -0x1.0c249f9016d0dp-59},
    {0x1.368p-1, -0x1.57555bf1077f5p-4, 0x1.19abf2df81fe5p-61},
    {0x1.36p-1, -0x1.5477731973e85p-4, 0x1.e1bcfb0476f5dp-58},
    {0x1.35p-1, -0x1.4eb812997cde4p-4, 0x1.65e8d55b1fb7dp-58},
    {0x1.348p-1, -0x1.4bd698f9c41cfp-4, 0x1.b8228c2406bb2p-58},
    {0x1.338p-1, -0x1.46100e0750da1p-4, -0x1.b81cda8b11c67p-60},
    {0x1.33p-1, -0x1.432afab5dd3ffp-4, 0x1.1960cbdfcb2d3p-58},
    {0x1.32p-1, -0x1.3d5d335c53179p-4, 0x1.a83d8a6eb8e2ep-59},
    {0x1.318p-1, -0x1.3a747d4dfa6f5p-4, -0x1.77c2a5287d04dp-62},
    {0x1.31p-1, -0x1.378a8ef84971ep-4, -0x1.8847c4d88be3fp-60},
    {0x1.3p-1, -0x1.31b3055c47118p-4, -0x1.b420b9b202eddp-64},
    {0x1.2f8p-1, -0x1.2ec568056c16fp-4, 0x1.aa729be2b2f31p-58},
    {0x1.2e8p-1, -0x1.28e67712d9dfcp-4, 0x1.08c918835061cp-58},
    {0x1.2ep-1, -0x1.25f5215eb594ap-4, 0x1.06ad025ca3a44p-59},
    {0x1.2d8p-1, -0x1.23028c1b7daedp-4, 0x1.c976a3374ae7dp-65},
    {0x1.2c8p-1, -0x1.1d199ea83bfbep-4, -0x1.d34ac7b4e5709p-59},
    {0x1.2cp-1, -0x1.1a23445501816p-4, 0x1.f990c2c07d3b5p-59},
    {0x1.2bp-1, -0x1.1432c31917d08p-4, 0x1.114d5dc0b3275p-59},
    {0x1.2a8p-1, -0x1.11389a04f4a2ep-4, 0x1.e617effacd61dp-59},
    {0x1.2ap-1, -0x1.0e3d29d81165ep-4, -0x1.89565863c8cf4p-58},
    {0x1.29p-1, -0x1.08426fcdb1ee7p-4, 0x1.ccc49eb0a89d8p-60},
    {0x1.288p-1, -0x1.054323b97a948p-4, 0x1.f836d4c0514e6p-59},
    {0x1.28p-1, -0x1.02428c1f08016p-4, 0x1.5943d4373d44ap-60},
    {0x1.27p-1, -0x1.f87aebb43ce06p-5, 0x1.1436f936096ap-60},
    {0x1.268p-1, -0x1.f271e9daacf2p-5, 0x1.1e3d000e9a94dp-60},
    {0x1.26p-1, -0x1.ec6647eb58808p-5, -0x1.1f406230b3528p-59},
    {0x1.25p-1, -0x1.e0471aa1868f5p-5, 0x1.d4d643174a412p-59},
    {0x1.248p-1, -0x1.da338aaa98a0cp-5, 0x1.89abf2294f9bcp-59},
    {0x1.24p-1, -0x1.d41d5164facb4p-5, 0x1.7f9dc537bfbfbp-59},
    {0x1.238p-1, -0x1.ce046c7ada68dp-5, -0x1.191d15dba6ecap-59},
    {0x1.228p-1, -0x1.c1ca96525cf56p-5, 0x1.27327152f6dffp-59},
    {0x1.22p-1, -0x1.bba9a058dfd84p-5, -0x1.a9796c3448989p-61},
    {0x1.218p-1, -0x1.b585f544951a4p-5, 0x1.c17ecf294343ap-59},
    {0x1.208p-1, -0x1.a9367632ad897p-5, 0x1.bc8394522dac2p-60},
    {0x1.2p-1, -0x1.a30a9d609efeap-5, 0x1.ebf33e9410429p-60},
    {0x1.1f8p-1, -0x1.9cdc05cad4042p-5, 0x1.5022039135e14p-61},
    {0x1.1fp-1, -0x1.96aaacfefcf3cp-5, 0x1.1c8c309cdac54p-59},
    {0x1.1ep-1, -0x1.8a3fadeb847f4p-5, 0x1.b144b06126f68p-59},
    {0x1.1d8p-1, -0x1.840602aecab3dp-5, -0x1.75f79eadee18cp-59},
    {0x1.1dp-1, -0x1.7dc98c51c8242p-5, -0x1.3acab3412366p-59},
    {0x1.1c8p-1, -0x1.778a4851906f3p-5, -0x1.51444ab4efcap-59},
    {0x1.1b8p-1, -0x1.6b034d4ad33dfp-5, -0x1.489bd0fd1f639p-59},
    {0x1.1bp-1, -0x1.64bb912d65c07p-5, -0x1.eff9decc696f6p-61},
    {0x1.1a8p-1, -0x1.5e70fd3ee6b34p-5, 0x1.c6bf68dafdc33p-61},
    {0x1.1ap-1, -0x1.58238eeb353dap-5, -0x1.efd454f7ea69ap-59},
    {0x1.198p-1, -0x1.51d3439aacd4ap-5, -0x1.d7c93c105ddb9p-60},
    {0x1.188p-1, -0x1.452a0b92cc0ecp-5, 0x1.45593665f9de2p-60},
    {0x1.18p-1, -0x1.3ed1199a5e425p-5, -0x1.ba93eba3e387fp-64},
    {0x1.178p-1, -0x1.38754022e18e2p-5, 0x1.3b5c8d6db6c2fp-62},
    {0x1.17p-1, -0x1.32167c82bdcdap-5, 0x1.92b9251ee5832p-59},
    {0x1.168p-1, -0x1.2bb4cc0cafe8dp-5, -0x1.4000c672673f5p-68},
    {0x1.158p-1, -0x1.1ee899d74a03ep-5, -0x1.010f86afe9587p-60},
    {0x1.15p-1, -0x1.187e12aad8077p-5, -0x1.9adc1c7f97f4ap-59},
    {0x1.148p-1, -0x1.121093ce3a205p-5, 0x1.204af424beec4p-62},
    {0x1.14p-1, -0x1.0ba01a817p-5, -0x1.5f1d45244f437p-60},
    {0x1.138p-1, -0x1.052ca400a4f9bp-5, 0x1.8518bbc534e26p-61},
    {0x1.13p-1, -0x1.fd6c5b0851c4cp-6, 0x1.e7ffa709828efp-60},
    {0x1.12p-1, -0x1.e3806acbd058fp-6, -0x1.af3eb3b443356p-63},
    {0x1.118p-1, -0x1.d6815c4271775p-6, 0x1.7ce469f563d03p-62},
    {0x1.11p-1, -0x1.c97c3735e7c0ap-6, -0x1.f6e5bfd132ef3p-61},
    {0x1.108p-1, -0x1.bc70f5ef65a77p-6, -0x1.9d9aeedc467c5p-60},
    {0x1.1p-1, -0x1.af5f92b00e61p-6, 0x1.6487d64961833p-60},
    {0x1.0f8p-1, -0x1.a24807b0e6b5cp-6, -0x1.42ffbdb73938cp-64},
    {0x1.0fp-1, -0x1.952a4f22c5ae9p-6, 0x1.f21279ca1bd16p-62},
    {0x1.0e8p-1, -0x1.8806632e451dp-6, 0x1.4695c5ba1469cp-62},
    {0x1.0d8p-1, -0x1.6dabd98afcc05p-6, -0x1.268a8b637a329p-62},
    {0x1.0dp-1, -0x1.60753003a94efp-6, -0x1.6ea248137e395p-60},
    {0x1.0c8p-1, -0x1.53383b64bf13fp-6, 0x1.59382b5336995p-61},
    {0x1.0cp-1, -0x1.45f4f5acb8bep-6, -0x1.dda7897a55eb5p-60},
    {0x1.0b8p-1, -0x1.38ab58d173e91p-6, 0x1.60922fce3a2a4p-60},
    {0x1.0bp-1, -0x1.2b5b5ec0209d3p-6, -0x1.5bcd6d3458191p-62},
    {0x1.0a8p-1, -0x1.1e05015d30a71p-6, -0x1.07b3749afa904p-61},
    {0x1.0ap-1, -0x1.10a83a8446c78p-6, 0x1.7b9fd5428084fp-60},
    {0x1.098p-1, -0x1.0345040825badp-6, 0x1.656aaec3f131bp-61},
    {0x1.09p-1, -0x1.ebb6af653e2eep-7, -0x1.b57b9aec3345p-62},
    {0x1.088p-1, -0x1.d0d65e890405ap-7, -0x1.545b91b95d92cp-61},
    {0x1.078p-1, -0x1.9aeea1e897fdfp-7, 0x1.3c0dc3e6388dcp-61},
    {0x1.07p-1, -0x1.7fe71ccc4e6bp-7, -0x1.8d4a223a5f7c9p-61},
    {0x1.068p-1, -0x1.64d26cce610ddp-7, -0x1.d7f2668593566p-62},
    {0x1.06p-1, -0x1.49b0851443684p-7, 0x1.8f207a6d0d0b1p-62},
    {0x1.058p-1, -0x1.2e8158b08d957p-7, -0x1.14c259fccb037p-61},
    {0x1.05p-1, -0x1.1344daa2d7553p-7, 0x1.9383502395c53p-61},
    {0x1.048p-1, -0x1.eff5fbaf25781p-8, -0x1.4a9ff877b2dd5p-64},
    {0x1.04p-1, -0x1.b9476a4fcd10fp-8, 0x1.3b252df477a75p-63},
    {0x1.038p-1, -0x1.827de6b31035p-8, -0x1.6d82aae7f44cbp-63},
    {0x1.03p-1, -0x1.4b99563d2a1bdp-8, -0x1.fb495d6440f14p-65},
    {0x1.028p-1, -0x1.14999e2ad8ea6p-8, 0x1.5357798b3452ap-64},
    {0x1.02p-1, -0x1.bafd47221ed26p-9, -0x1.9706ea523f0a5p-63},
    {0x1.018p-1, -0x1.4c9096b94befdp-9, -0x1.751a2075c002dp-63},
    {0x1.01p-1, -0x1.bbd9e9482af09p-10, 0x1.4ddf70c7cdc9fp-64},
    {0x1.008p-1, -0x1.bc48a867884b7p-11, 0x1.1d1ef5350c5dp-65},
    {0x1p-1, 0x0p+0, 0x0p+0},
};
// Largest |m c - 1| over all entries: 0x1.5e7fffffffe11p-9 (2^-8.547)
// ---- end of generated tables ----

// ---------------------------------------------------------------------------
// Bits and powers of two

LEVELSCOPE_ALWAYS_INLINE double fromBits(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

LEVELSCOPE_ALWAYS_INLINE uint64_t toBits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// 2^e for -1022 <= e <= 1023.
LEVELSCOPE_ALWAYS_INLINE double pow2(int e) { return fromBits(static_cast<uint64_t>(e + 1023) << 52); }

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Double-double arithmetic. Error-free transformations first.

// s + e == a + b exactly.
LEVELSCOPE_ALWAYS_INLINE DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// As twoSum, valid when a == 0 or |a| >= |b|.
LEVELSCOPE_ALWAYS_INLINE DD fastTwoSum(double a, double b) {
    const double s = a + b;
    const double e = b - (s - a);
    return {s, e};
}

// hi + lo == a with hi holding the top 26 bits, so products of halves are exact.
LEVELSCOPE_ALWAYS_INLINE void split(double a, double& hi, double& lo) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    hi = t - (t - a);
    lo = a - hi;
}

// p + e == a * b exactly (no overflow in the ranges used here).
LEVELSCOPE_ALWAYS_INLINE DD twoProd(double a, double b) {
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    const double p = a * b;
    const double e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return {p, e};
}

LEVELSCOPE_ALWAYS_INLINE DD mul(const DD& a, const DD& b) {
    DD p = twoProd(a.hi, b.hi);
    p.lo = p.lo + (a.hi * b.lo + a.lo * b.hi);
    return fastTwoSum(p.hi, p.lo);
}

// a + b without loss to cancellation between the high parts.
LEVELSCOPE_ALWAYS_INLINE DD add(const DD& a, const DD& b) {
    const DD s = twoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    DD u = fastTwoSum(s.hi, s.lo + t.hi);
    return fastTwoSum(u.hi, u.lo + t.lo);
}

// hi + lo rounded to double, or false if some value within |hi| * errorScale
// of hi + lo would round differently. Monotonicity of rounding turns the two
// probes into a proof: every value between them rounds between them. The
// callers' errorScale is at least 32 times their error bound, which covers
// both the bound being relative to the exact value rather than to hi and the
// rounding of lo +- margin (below 2^-105 |hi|).
LEVELSCOPE_ALWAYS_INLINE bool roundChecked(const DD& y, double errorScale, double& out) {
    const double margin = (y.hi < 0.0 ? -y.hi : y.hi) * errorScale;
    const double up = y.hi + (y.lo + margin);
    const double down = y.hi + (y.lo - margin);
    out = up;
    return up == down;
}

// ---------------------------------------------------------------------------
// 256-bit fixed point for the accurate phase. Products and quotients truncate;
// each loses at most one unit of 2^-224.

constexpr Fixed kFixedOne = {{0, 0, 0, 0, 0, 0, 0, 1}};

bool isNegative(const Fixed& a) { return (a.w[kLimbs - 1] >> 31) != 0; }

bool isZero(const Fixed& a) {
    uint32_t any = 0;
    for (int i = 0; i < kLimbs; ++i) any |= a.w[i];
    return any == 0;
}

Fixed add(const Fixed& a, const Fixed& b) {
    Fixed r;
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t s = static_cast<uint64_t>(a.w[i]) + b.w[i] + carry;
        r.w[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    return r;
}

Fixed sub(const Fixed& a, const Fixed& b) {
    Fixed r;
    uint64_t borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t d = static_cast<uint64_t>(a.w[i]) - b.w[i] - borrow;
        r.w[i] = static_cast<uint32_t>(d);
        borrow = d >> 63;
    }
    return r;
}

Fixed negate(const Fixed& a) { return sub(Fixed{}, a); }

// a >= b, both read as signed.
bool notLess(const Fixed& a, const Fixed& b) { return !isNegative(sub(a, b)); }

// a * b for non-negative a, b; the product must stay below 2^31.
Fixed mul(const Fixed& a, const Fixed& b) {
    uint32_t prod[2 * kLimbs] = {};
    for (int i = 0; i < kLimbs; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < kLimbs; ++j) {
            const uint64_t t = static_cast<uint64_t>(a.w[i]) * b.w[j] + prod[i + j] + carry;
            prod[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        prod[i + kLimbs] = static_cast<uint32_t>(carry);
    }
    Fixed r;
    for (int i = 0; i < kLimbs; ++i) r.w[i] = prod[i + kFracBits / 32];
    return r;
}

// a * k for non-negative a.
Fixed mulSmall(const Fixed& a, uint32_t k) {
    Fixed r;
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        const uint64_t t = static_cast<uint64_t>(a.w[i]) * k + carry;
        r.w[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return r;
}

// a / d for non-negative a, d > 0.
Fixed divSmall(const Fixed& a, uint32_t d) {
    Fixed r;
    uint64_t rem = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
        const uint64_t cur = (rem << 32) | a.w[i];
        r.w[i] = static_cast<uint32_t>(cur / d);
        rem = cur % d;
    }
    return r;
}

Fixed shiftLeft1(const Fixed& a) {
    Fixed r;
    uint32_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        r.w[i] = (a.w[i] << 1) | carry;
        carry = a.w[i] >> 31;
    }
    return r;
}

// a / b for 0 <= a < b, b below 2^30: restoring division, one quotient bit a step.
Fixed divide(const Fixed& a, const Fixed& b) {
    Fixed q{};
    Fixed rem = a;
    for (int bit = kFracBits - 1; bit >= 0; --bit) {
        rem = shiftLeft1(rem);
        if (notLess(rem, b)) {
            rem = sub(rem, b);
            q.w[bit / 32] |= 1u << (bit % 32);
        }
    }
    return q;
}

// Exact: every double the accurate phase converts has no bits below 2^-224.
Fixed fromDouble(double v) {
    const uint64_t u = toBits(v);
    const int biased = static_cast<int>((u >> 52) & 0x7ff);
    if (biased == 0) return Fixed{};
    const uint64_t mant = (u & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    // v = mant * 2^(biased - 1075): bit 0 of mant lands on bit biased - 1075 + 224.
    const int shift = biased - 1075 + kFracBits;
    Fixed r{};
    for (int b = 0; b <= 52; ++b) {
        const int pos = b + shift;
        if (((mant >> b) & 1) != 0 && pos >= 0 && pos < 32 * kLimbs - 1)
            r.w[pos / 32] |= 1u << (pos % 32);
    }
    return (u >> 63) != 0 ? negate(r) : r;
}

int bitAt(const Fixed& a, int pos) { return static_cast<int>((a.w[pos / 32] >> (pos % 32)) & 1); }

int topBit(const Fixed& a) {
    for (int i = kLimbs - 1; i >= 0; --i) {
        if (a.w[i] == 0) continue;
        int b = 31;
        while (((a.w[i] >> b) & 1) == 0) --b;
        return 32 * i + b;
    }
    return -1;
}

// Any bit set strictly below bit `pos`.
bool anyBelow(const Fixed& a, int pos) {
    for (int p = 0; p < pos && p < 32 * kLimbs; ++p)
        if (bitAt(a, p) != 0) return true;
    return false;
}

// mag * 2^(scale - 224), mag non-negative, rounded to nearest-even double,
// subnormals and overflow included. The accurate phase is never close
// enough to a boundary for the truncation errors to matter here.
double roundFixed(const Fixed& mag, int scale, bool negative) {
    const uint64_t sign = negative ? uint64_t{1} << 63 : 0;
    const int top = topBit(mag);
    if (top < 0) return fromBits(sign);
    const int ex = top - kFracBits + scale;  // value in [2^ex, 2^(ex+1))
    if (ex > 1023) return fromBits(sign | toBits(kInfinity));
    const bool normal = ex >= -1022;
    // Position of the last bit kept: 53 bits, or fewer down to 2^-1074.
    const int last = normal ? top - 52 : -1074 + kFracBits - scale;
    uint64_t m = 0;
    for (int p = top; p >= last; --p) m = (m << 1) | static_cast<uint64_t>(p >= 0 ? bitAt(mag, p) : 0);
    const int roundPos = last - 1;
    const bool half = roundPos >= 0 && roundPos <= top && bitAt(mag, roundPos) != 0;
    if (half && (anyBelow(mag, roundPos) || (m & 1) != 0)) ++m;
    if (!normal) return fromBits(sign | m);  // m == 2^52 encodes 2^-1022 itself
    int exponent = ex;
    if (m == uint64_t{1} << 53) {
        m >>= 1;
        ++exponent;
    }
    if (exponent > 1023) return fromBits(sign | toBits(kInfinity));
    return fromBits(sign | (static_cast<uint64_t>(exponent + 1023) << 52) | (m & ((uint64_t{1} << 52) - 1)));
}

// ---------------------------------------------------------------------------
// exp

// Outside these bounds the result is +inf or rounds to +0; between kExpSlowBelow
// and kExpZeroBelow it is subnormal or near it, handled by the accurate phase.
constexpr double kExpInfAbove = 709.79;
constexpr double kExpZeroBelow = -745.2;
constexpr double kExpSlowBelow = -707.0;
// For |x| below this e^x rounds to 1, on either side of zero.
constexpr double kExpTiny = 0x1p-54;
// 2^-n, exactly.
constexpr double pow2Negative(int n) {
    double r = 1.0;
    for (int i = 0; i < n; ++i) r *= 0.5;
    return r;
}

// The fast phase is good to better than 2^-102 relative (see expFast).
constexpr double kExpErrorScale = pow2Negative(exact_math_detail::kExpEstimateErrorBits);

LEVELSCOPE_NOINLINE double expAccurateFinite(double x) {
    // x = k ln2 + R with 0 <= R < ln2, e^R summed as its Taylor series.
    int k = static_cast<int>(x * 1.4426950408889634);
    Fixed r = fromDouble(x);
    r = k >= 0 ? sub(r, mulSmall(kFixedLn2, static_cast<uint32_t>(k)))
               : add(r, mulSmall(kFixedLn2, static_cast<uint32_t>(-k)));
    while (isNegative(r)) {
        r = add(r, kFixedLn2);
        --k;
    }
    while (notLess(r, kFixedLn2)) {
        r = sub(r, kFixedLn2);
        ++k;
    }
    Fixed sum = kFixedOne;
    Fixed term = kFixedOne;
    for (uint32_t n = 1;; ++n) {
        term = divSmall(mul(term, r), n);
        if (isZero(term)) break;
        sum = add(sum, term);
    }
    return roundFixed(sum, k, false);
}

// e^x = 2^(k/256) * e^r with |r| <= ln2/512 (plus a hair for the rounding of
// k). The result is returned as 2^scale * y with y in [0.99, 2.01].
LEVELSCOPE_ALWAYS_INLINE DD expFast(double x, int& scale) {
    double kd = x * kExpScale;
    kd = (kd + 0x1.8p52) - 0x1.8p52;  // nearest integer, |kd| < 2^19
    const int k = static_cast<int>(kd);
    // kd * kExpStep1 and kd * kExpStep2 are exact (34-bit constants); the
    // first difference is exact by Sterbenz's lemma. What remains of
    // ln2/256 beyond the three parts costs less than 2^-112.
    const double r1 = x - kd * kExpStep1;
    DD r = twoSum(r1, -(kd * kExpStep2));
    r = fastTwoSum(r.hi, r.lo - kd * kExpStep3);

    // e^r - 1 = r + r^2/2 + r^3/6 + r^4 (1/24 + t): t holds the terms from
    // r^5 on, below 2^-54 and needing only plain doubles; the truncation
    // after r^8 is below 2^-104. The parts are formed side by side to keep
    // the chain of dependent operations short. Where rl (below 2^-62) is
    // dropped, what it would contribute is below 2^-110.
    const double rh = r.hi;
    double rhh, rhl;
    split(rh, rhh, rhl);
    const double zh = rh * rh;
    const DD z = {zh, (((rhh * rhh - zh) + 2.0 * (rhh * rhl)) + rhl * rhl) + 2.0 * (rh * r.lo)};  // r^2
    double zhh, zhl;
    split(zh, zhh, zhl);
    const double zrh = zh * rh;
    const DD zr = {zrh, ((((zhh * rhh - zrh) + zhh * rhl) + zhl * rhh) + zhl * rhl) + (z.lo * rh + zh * r.lo)};
    const double z2h = zh * zh;
    const DD z2 = {z2h, (((zhh * zhh - z2h) + 2.0 * (zhh * zhl)) + zhl * zhl) + 2.0 * (zh * z.lo)};  // r^4
    const double t = rh * (kExpC5 + rh * (kExpC6 + rh * (kExpC7 + rh * kExpC8)));
    const DD c4t = fastTwoSum(kExpC4.hi, kExpC4.lo + t);
    const DD cubic = mul(zr, kExpC3);
    const DD quartic = mul(z2, c4t);
    const DD s1 = twoSum(r.hi, 0.5 * zh);
    const DD s2 = twoSum(s1.hi, cubic.hi);
    const DD s3 = twoSum(s2.hi, quartic.hi);
    const DD em1 = fastTwoSum(
        s3.hi, ((s1.lo + s2.lo) + s3.lo) + (((r.lo + 0.5 * z.lo) + cubic.lo) + quartic.lo));

    const int j = k & 255;
    scale = (k - j) / 256;
    const DD& tj = kExpTable[j];
    // tj >= 1 outweighs tj * em1 (below 2^-9) in the sum.
    const DD p = mul(tj, em1);
    const DD s = twoSum(tj.hi, p.hi);
    return fastTwoSum(s.hi, s.lo + (tj.lo + p.lo));
}

// ---------------------------------------------------------------------------
// log10

// The fast phase is good to better than 2^-95 relative (see log10Fast).
constexpr double kLogErrorScale = pow2Negative(exact_math_detail::kLog10EstimateErrorBits);

// x = m * 2^e exactly with m in [1, 2), for positive finite x.
LEVELSCOPE_ALWAYS_INLINE void decompose(double x, double& m, int& e) {
    uint64_t u = toBits(x);
    e = 0;
    if ((u >> 52) == 0) {  // subnormal: scale into the normal range first
        u = toBits(x * 0x1p54);
        e = -54;
    }
    e += static_cast<int>(u >> 52) - 1023;
    m = fromBits((u & ((uint64_t{1} << 52) - 1)) | (uint64_t{1023} << 52));
}

LEVELSCOPE_NOINLINE double log10AccurateFinite(double x) {
    // The only exact results; everywhere else log10 is irrational and no
    // tie can arise.
    double p = 1.0;
    for (int n = 0; n <= 22; ++n, p *= 10.0)
        if (x == p) return n;

    double m;
    int e;
    decompose(x, m, e);
    if (m > 1.4142135623730951) {
        m *= 0.5;
        ++e;
    }
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172.
    const Fixed mf = fromDouble(m);
    Fixed num = sub(mf, kFixedOne);
    const bool below = isNegative(num);
    if (below) num = negate(num);
    const Fixed s = divide(num, add(mf, kFixedOne));
    const Fixed s2 = mul(s, s);
    Fixed sum = s;
    Fixed term = s;
    for (uint32_t n = 3;; n += 2) {
        term = mul(term, s2);
        if (isZero(term)) break;
        sum = add(sum, divSmall(term, n));
    }
    Fixed ln = shiftLeft1(sum);
    if (below) ln = negate(ln);
    const Fixed eLn2 = mulSmall(kFixedLn2, static_cast<uint32_t>(e < 0 ? -e : e));
    ln = e < 0 ? sub(ln, eLn2) : add(ln, eLn2);
    const bool negative = isNegative(ln);
    if (negative) ln = negate(ln);
    return roundFixed(mul(ln, kFixedInvLn10), 0, negative);
}

// log10(x) for positive finite x as a double-double.
//
// x = 2^e m, m * c = 1 + r with c from the table; r is exact (c has so few
// bits that m * c - 1 fits a double, checked by the generator), |r| < 2^-8.5.
// log10 x = e log10(2) - log10(c) + log10(1 + r). Around 1 the table entry is
// c = 1 (or c = 1/2 with e bumped) and -log10(c) = 0, so nothing cancels
// there and the relative error stays small however close x is to 1.
//
// log10(1 + r) = r c1 + r^2 c2 + r^3 q with cn = (-1)^(n+1) / (n ln 10),
// q = c3 + r c4 + r^2 (c5 + r s6), cut after r^11 (the rest is below 2^-97
// relative). The parts are formed side by side rather than by Horner's rule,
// which keeps the chain of dependent operations short; each is carried just
// precisely enough that its error stays near 2^-97 of the result, and the
// total is below 2^-95.
LEVELSCOPE_ALWAYS_INLINE DD log10Fast(double x) {
    double m;
    int e;
    decompose(x, m, e);
    const uint64_t frac = toBits(m) & ((uint64_t{1} << 52) - 1);
    const unsigned i = static_cast<unsigned>((frac + (uint64_t{1} << 43)) >> 44);  // round(256 (m - 1))
    const LogEntry& entry = kLogTable[i];
    if (i >= 106) ++e;  // those entries hold -log10(2c): m is read as 2 * (m / 2)

    // mh * c and ml * c are exact (27 + 20 and 26 + 20 bits), mh * c - 1 by
    // Sterbenz's lemma, and the sum because the result is representable.
    const double mh = fromBits(toBits(m) & ~((uint64_t{1} << 26) - 1));
    const double ml = m - mh;
    const double r = (mh * entry.c - 1.0) + ml * entry.c;

    // e log10(2) - log10(c), independent of r. |e| < 2^11, so both products in
    // the first sum are exact.
    const double ed = e;
    DD el = twoSum(ed * kLog10Of2Part1, ed * kLog10Of2Part2);
    el.lo = el.lo + ed * kLog10Of2Part3;
    const DD high = add(el, DD{entry.tHi, entry.tLo});

    double rh, rl;
    split(r, rh, rl);
    const double zh = r * r;
    const DD z = {zh, ((rh * rh - zh) + 2.0 * (rh * rl)) + rl * rl};  // r^2 exactly

    double c1h, c1l;
    split(kInvLn10.hi, c1h, c1l);
    const double rc1h = r * kInvLn10.hi;
    const DD rc1 = {rc1h, (((rh * c1h - rc1h) + rh * c1l) + rl * c1h) + rl * c1l + r * kInvLn10.lo};
    const DD zc2 = mul(z, kInvLn10);  // scaled by -1/2 below, exactly

    double zhh, zhl;
    split(zh, zhh, zhl);
    const double zrh = zh * r;
    const DD zr = {zrh, ((((zhh * rh - zrh) + zhh * rl) + zhl * rh) + zhl * rl) + z.lo * r};
    const DD zc5 = mul(z, kLog10C5);
    const double s6 =
        (kLog10C6 + r * kLog10C7) + zh * ((kLog10C8 + r * kLog10C9) + zh * (kLog10C10 + r * kLog10C11));

    // q = c3 + r c4 + z c5 + z r s6, with r c4 = -(r c1) / 4 exactly.
    const DD q1 = twoSum(kLog10C3.hi, -0.25 * rc1.hi);
    const DD q2 = twoSum(q1.hi, zc5.hi);
    const DD q = fastTwoSum(q2.hi, ((q1.lo + q2.lo) + (kLog10C3.lo - 0.25 * rc1.lo)) + (zc5.lo + zr.hi * s6));
    const DD w = mul(zr, q);

    const DD s1 = twoSum(rc1.hi, -0.5 * zc2.hi);
    const DD s2 = twoSum(s1.hi, w.hi);
    const DD s3 = twoSum(high.hi, s2.hi);
    const double lo = ((s1.lo + s2.lo) + s3.lo) + (((rc1.lo - 0.5 * zc2.lo) + w.lo) + high.lo);
    return fastTwoSum(s3.hi, lo);
}

}  // namespace

namespace exact_math_detail {

double expAccurate(double x) {
    if (x != x) return x + x;
    if (x > kExpInfAbove) return kInfinity;
    if (x < kExpZeroBelow) return 0.0;
    if ((x < 0.0 ? -x : x) < kExpTiny) return 1.0;
    return expAccurateFinite(x);
}

double log10Accurate(double x) {
    if (x != x) return x + x;
    if (x == 0.0) return -kInfinity;
    if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == kInfinity) return x;
    return log10AccurateFinite(x);
}

Estimate expEstimate(double x) {
    int scale;
    const DD y = expFast(x, scale);
    return {y.hi, y.lo, scale};
}

Estimate log10Estimate(double x) {
    const DD y = log10Fast(x);
    return {y.hi, y.lo, 0};
}

}  // namespace exact_math_detail

double exactExp(double x) {
    if ((x < 0.0 ? -x : x) < kExpTiny) return 1.0;
    if (!(x <= kExpInfAbove)) return x != x ? x + x : kInfinity;
    if (x < kExpSlowBelow) return x < kExpZeroBelow ? 0.0 : expAccurateFinite(x);
    int scale;
    const DD y = expFast(x, scale);
    double rounded;
    if (!roundChecked(y, kExpErrorScale, rounded)) return expAccurateFinite(x);
    // scale is in [-1020, 1024]: two steps keep every factor representable,
    // and only the last can overflow, to +inf as it should.
    const int half = scale / 2;
    return rounded * pow2(half) * pow2(scale - half);
}

double exactLog10(double x) {
    // Positive normal numbers pass with one unsigned comparison.
    const uint64_t u = toBits(x);
    if (u - (uint64_t{1} << 52) >= (uint64_t{0x7ff} << 52) - (uint64_t{1} << 52)) {
        if (x != x) return x + x;
        if (x == 0.0) return -kInfinity;
        if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
        if (x == kInfinity) return x;
        // positive subnormal: the general path copes
    }
    const DD y = log10Fast(x);
    double rounded;
    if (!roundChecked(y, kLogErrorScale, rounded)) return log10AccurateFinite(x);
    return rounded;
}

}  // namespace levelscope
