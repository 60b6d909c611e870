// The single record of argument roles.
#include "driver/argstate.h"

ArgumentRoles arg_roles;
