// SPDX-License-Identifier: MIT
// A program that does nothing, for windows/ to give its resources and link options to.
int main()
{
    return 0;
}
