#!/usr/bin/perl
# $r->eval($f) from Perl on each named chain of the floor benchmark, against
# $paz->normalization on the same chain and as a multiple of the chain's
# floor (its operation count over the core's multiply-add rate, which
# PATH/response_floor --rate measures at the start of each round).
#
#   perl -Mblib bench/floor.pl PATH/response_floor [iterations] [rounds]
use strict;
use warnings;
use FindBin;
use Time::HiRes qw(time);
use Response;

my $floor = shift or die "usage: $0 PATH/response_floor [iterations] [rounds]\n";
my $iterations = shift // 300_000;
my $rounds = shift // 7;
my $data = "$FindBin::Bin/../../tests/data";
my $f = 1.0;

# The rate (flop/ns) and the chains' counts, measured now.
sub measure {
    my %out = (chains => []);
    for (qx{"$floor" --rate}) {
        $out{rate} = $1 if /^rate (\S+)/;
        push @{ $out{chains} }, { name => $1, flops => $2, path => $3 } if /^chain (\S+) (\d+) (\S+)/;
    }
    die "$floor --rate gave no rate\n" unless $out{rate};
    return \%out;
}

my $first = measure();
my @chains = map {
    my $r = Response::get_response_from_file("$data$_->{path}");
    my ($paz) = map { $_->params } grep { $_->id eq 'PAZ' } $r->groups;
    +{ %$_, r => $r, paz => $paz, ratio => [], floor_x => [], eval_ns => [], accessor_ns => [] }
} @{ $first->{chains} };

for my $round (1 .. $rounds) {
    my $rate = measure()->{rate};
    for my $c (@chains) {
        my ($r, $paz) = @$c{qw(r paz)};
        my $t0 = time;
        for (1 .. $iterations) { my ($a, $b) = $paz->normalization }
        my $t1 = time;
        for (1 .. $iterations) { my ($a, $b) = $r->eval($f) }
        my $t2 = time;
        my ($accessor, $eval) = map { $_ / $iterations * 1e9 } $t1 - $t0, $t2 - $t1;
        push @{ $c->{accessor_ns} }, $accessor;
        push @{ $c->{eval_ns} }, $eval;
        push @{ $c->{ratio} }, $eval / $accessor;
        push @{ $c->{floor_x} }, $eval / ($c->{flops} / $rate);
    }
}
my $median = sub { my @s = sort { $a <=> $b } @_; $s[$#s / 2] };
for my $c (@chains) {
    printf "floor %-8s from Perl: \$r->eval %6.1f ns = %5.2f x floor, \$paz->normalization %5.1f ns; "
        . "eval / normalization %4.2f median of %d rounds: %s\n", $c->{name}, $median->(@{ $c->{eval_ns} }),
        $median->(@{ $c->{floor_x} }), $median->(@{ $c->{accessor_ns} }), $median->(@{ $c->{ratio} }), $rounds,
        join(' ', map { sprintf '%.2f', $_ } @{ $c->{ratio} });
}
