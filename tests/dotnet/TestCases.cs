// The test programs' case runner: each case prints PASS or FAIL with its name, and the
// program ends with the closing count "N passed, N failed" and exit code 0 only if none failed.
using System;

namespace Korvix.ImagesChecker.Testing
{
    internal static class Cases
    {
        private static int passed;
        private static int failed;

        public static void Run(string name, Action test)
        {
            try
            {
                test();
                ++passed;
                Console.WriteLine("PASS " + name);
            }
            catch (Exception e)
            {
                ++failed;
                Console.WriteLine("FAIL " + name + ": " + e);
            }
        }

        public static int Summary()
        {
            Console.WriteLine(passed + " passed, " + failed + " failed");
            return failed == 0 ? 0 : 1;
        }
    }
}
