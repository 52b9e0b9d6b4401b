#include <stdio.h>

#include "platform.h"

int read_character()
{
	return getchar();
}
