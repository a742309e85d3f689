package probe;

import java.util.Arrays;

/** What the runtime library's tests start: the first argument picks what it does. */
public class Probe {
    public static void main(String[] args) throws Exception {
        String mode = args.length > 0 ? args[0] : "args";
        switch (mode) {
            case "args":
                System.out.println("command=" + System.getProperty("sun.java.command"));
                System.out.println("launcher=" + System.getProperty("sun.java.launcher"));
                System.out.println("option=" + System.getProperty("probe.option"));
                System.out.println("thread=" + Thread.currentThread().getName());
                for (String arg : Arrays.copyOfRange(args, 1, args.length)) {
                    StringBuilder codePoints = new StringBuilder();
                    arg.codePoints().forEach(c -> codePoints.append(' ').append(Integer.toHexString(c)));
                    System.out.println("arg=[" + arg + "]" + codePoints);
                }
                break;
            case "classpath":
                System.out.println("class.path=" + System.getProperty("java.class.path"));
                break;
            case "exit":
                System.out.println("exiting with " + args[1]);
                System.exit(Integer.parseInt(args[1]));
                break;
            case "exit-thread":
                // System.exit from a thread of the application's while main still waits.
                Thread exiting = new Thread(() -> {
                    System.out.println("exiting with " + args[1] + " from " + Thread.currentThread().getName());
                    System.exit(Integer.parseInt(args[1]));
                }, "exiter");
                exiting.start();
                exiting.join();
                System.out.println("main went on");
                break;
            case "mac":
                // What AWT reads on a Mac: whether main runs on the process's first thread, and the Dock's name
                // and icon, from variables named after the process.
                long pid = ProcessHandle.current().pid();
                System.out.println("first.thread=" + onFirstThread(pid));
                for (String name : new String[] {"JAVA_STARTED_ON_FIRST_THREAD_", "APP_NAME_", "APP_ICON_"}) {
                    System.out.println(name + "=" + System.getenv(name + pid));
                }
                break;
            case "throw":
                throw new IllegalStateException("thrown from main");
            case "handler":
                Thread.setDefaultUncaughtExceptionHandler(
                        (t, e) -> System.out.println("handler saw " + e + " on " + t.getName()));
                throw new IllegalArgumentException("for the handler");
            case "thread":
                Thread worker = new Thread(() -> {
                    try {
                        Thread.sleep(500);
                    } catch (InterruptedException e) {
                        throw new RuntimeException(e);
                    }
                    System.out.println("worker done");
                });
                worker.start();
                System.out.println("main done");
                break;
            case "stack":
                // Deep enough for a 16 MiB main thread stack, far too deep for the 1 MiB default.
                System.out.println("depth reached " + recurse(Integer.parseInt(args[1])));
                break;
            default:
                throw new IllegalArgumentException("unknown mode " + mode);
        }
    }

    // Linux names the calling thread /proc/<pid>/task/<tid>; the first thread's id is the process's.
    private static String onFirstThread(long pid) {
        try {
            String self = java.nio.file.Files.readSymbolicLink(java.nio.file.Paths.get("/proc/thread-self")).toString();
            return Boolean.toString(self.equals(pid + "/task/" + pid));
        } catch (java.io.IOException | UnsupportedOperationException e) {
            return "unknown";
        }
    }

    private static int recurse(int depth) {
        return depth == 0 ? 0 : 1 + recurse(depth - 1);
    }
}
