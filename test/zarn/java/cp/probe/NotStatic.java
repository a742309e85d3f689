package probe;

/** A public instance main(String[]): refused before instance main methods, run from 25 on. */
public class NotStatic {
    public void main(String[] args) {
        System.out.println("instance main ran");
    }
}
