/* The unsigned PE file that the signing fixtures and the main job's demo files sign: a program
   that does nothing. */
int main(void) {
    return 0;
}
