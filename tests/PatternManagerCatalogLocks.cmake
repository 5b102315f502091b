# Run by ctest after the pattern manager's tests are discovered: the cases that use the catalog
# database hold its lock and the lock of the module's registry key.
foreach(name IN LISTS kxpatternmgr_catalog_tests)
    set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK "kestrum_wl_key;kestrum_catroot")
endforeach()
