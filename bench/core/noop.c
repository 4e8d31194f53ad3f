/* Stand-in for Rscript that ends at once with status 0. Kept empty so that its own start
   cost is as small as the system allows; it is used the same way in both arms. */
int main(void) { return 0; }
