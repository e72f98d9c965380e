# Resident memory over many inventory calls: Response::Inventory keeps no
# response alive after a call, so checking, describing and evaluating the
# same epoch 10 000 times leaves the process's anonymous memory where the
# first calls put it.  Prints the growth per call (bytes) after a warm-up.
use strict;
use warnings;
use FindBin;
use Response::Inventory;

my $name = "$FindBin::Bin/../../tests/data/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ\@2001-01-01";
my $n = $ARGV[0] // 10_000;

sub rss_anon {
    open my $fh, '<', '/proc/self/status' or die "/proc/self/status: $!";
    while (<$fh>) { return $1 * 1024 if /^RssAnon:\s+(\d+)\s+kB/ }
    return 0;
}

my @f = map { 10**($_ / 10) } -20 .. 10;
my %calls = (
    check    => sub { my @x = Response::Inventory::check($name) },
    describe => sub { my $x = Response::Inventory::describe($name) },
    evaluate => sub { my @x = Response::Inventory::evaluate($name, \@f, units => 'vel') },
    list     => sub { my @x = Response::Inventory->open("$FindBin::Bin/../../tests/data/resp/RESP.IU.ANMO.00.BHZ")->epochs },
);
for my $what (sort keys %calls) {
    my $call = $calls{$what};
    $call->() for 1 .. 200;    # warm-up: the allocator's pools, Perl's pads
    my $before = rss_anon();
    $call->() for 1 .. $n;
    my $after = rss_anon();
    printf "inventory %-8s %6d calls: RssAnon %8.0f kB -> %8.0f kB, %7.2f bytes per call\n", $what, $n,
        $before / 1024, $after / 1024, ($after - $before) / $n;
}
