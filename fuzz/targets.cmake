# svl_add_fuzz(name libraries...) per target; seeds live in seeds/name/.
svl_add_fuzz(strlist svl_search)
svl_add_fuzz(template svl_search)
svl_add_fuzz(options svl_common)
svl_add_fuzz(wildcard svl_files)
svl_add_fuzz(buffer svl_files svl_common)
svl_add_fuzz(charset svl_search)
svl_add_fuzz(lineout svl_scan)
