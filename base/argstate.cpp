// The single record of argument roles.
#include "base/argstate.h"

ArgumentRoles arg_roles;
