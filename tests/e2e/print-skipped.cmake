# Run by CTest after the tests (CTestCustom.cmake): CTest shows no output of
# a skipped test, so each end-to-end test that skips itself leaves its
# reason in NOTES, printed here. With CLEAR set, empties NOTES instead,
# before the tests run.
if(CLEAR)
  file(REMOVE "${NOTES}")
elseif(EXISTS "${NOTES}")
  file(STRINGS "${NOTES}" notes)
  list(SORT notes)
  list(JOIN notes "\n  " text)
  message("Skipped, and why:\n  ${text}")
endif()
