# MPFR (with GMP) is what the exact-math tests and the generator of the
# committed exp/log10 tables compare against. A build without it still runs
# every other test, but these must not vanish without a word: configuring
# says so, and ctest lists each of them as not run.
find_library(MPFR_LIBRARY mpfr)
find_library(GMP_LIBRARY gmp)
if(MPFR_LIBRARY AND GMP_LIBRARY)
  set(LEVELSCOPE_HAVE_MPFR ON)
else()
  set(LEVELSCOPE_HAVE_MPFR OFF)
  get_property(warned GLOBAL PROPERTY LEVELSCOPE_MPFR_WARNED)
  if(LEVELSCOPE_TESTS AND NOT warned)
    set_property(GLOBAL PROPERTY LEVELSCOPE_MPFR_WARNED TRUE)
    message(WARNING "MPFR or GMP not found: the exact-math test and the check of the generated tables "
                    "are left out of this build (ctest lists them as not run). Install libmpfr-dev and "
                    "libgmp-dev for the build's architecture to run them.")
  endif()
endif()

# Stands in for a test that needs MPFR, so that ctest reports it as
# disabled instead of leaving it out unseen.
function(levelscope_mpfr_missing name)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E false)
  set_tests_properties(${name} PROPERTIES DISABLED TRUE)
endfunction()
