# Sourced by the shell tests: free_port prints a UDP port on 127.0.0.1 that is free now, as the system
# hands one out, so that no two runs share a port (perl-base is part of every Debian system).
free_port() {
    perl -MIO::Socket::INET -e \
        'my $s = IO::Socket::INET->new(Proto => "udp", LocalAddr => "127.0.0.1", LocalPort => 0) or exit 1;
         print $s->sockport, "\n"'
}
