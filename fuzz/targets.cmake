# svl_add_fuzz(name libraries...) per target; seeds live in seeds/name/.
